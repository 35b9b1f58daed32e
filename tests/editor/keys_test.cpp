// Real keystrokes through the X server: Escape and Enter in the editor.
#include <wx/uiaction.h>

#include "editor_fixture.hpp"

namespace xl::testing {
namespace {

using KeysTest = EditorTest;

// Gives window the keyboard focus.
void Typing(wxWindow* window) {
  wxGetTopLevelParent(window)->Raise();
  window->SetFocus();
  Pump(100);
}

TEST_F(KeysTest, EnterKeepsTheEditorOpenAndEscapeCancelsIt) {
  Open();
  SetBoxText(editor_->编辑框1, "t");
  Typing(editor_->编辑框1);
  wxUIActionSimulator keys;
  if (!keys.Char(WXK_RETURN)) GTEST_SKIP() << "no input simulation on this display";
  Pump(300);
  EXPECT_TRUE(editor_->IsOpen());
  EXPECT_TRUE(editor_->IsShown());
  EXPECT_TRUE(Tasks().empty());

  // With the custom-text group shown, Escape is the group's 取消.
  editor_->选择夹1->SetSelection(1);
  TagPage* page = editor_->采集内容页;
  page->ShowCustomText();
  Typing(page->编辑框19);
  ASSERT_TRUE(keys.Char(WXK_ESCAPE));
  ASSERT_TRUE(PumpUntil([&] { return !page->分组框5->IsShown(); }, 2000));
  EXPECT_TRUE(editor_->IsOpen());

  Typing(editor_->编辑框1);
  ASSERT_TRUE(keys.Char(WXK_ESCAPE));
  EXPECT_TRUE(PumpUntil([&] { return !editor_->IsOpen(); }, 2000));
  EXPECT_TRUE(Tasks().empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(listLoads_, 0);
}

}  // namespace
}  // namespace xl::testing
