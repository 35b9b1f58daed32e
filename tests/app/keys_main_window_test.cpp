// The main window by keys alone: real key events through the X server under
// a window manager, the results read as a screen reader gets them.
// clang-format off
#include <wx/msgdlg.h>  // before the generic dialog, which builds on it
#include <wx/generic/msgdlgg.h>
// clang-format on
#include <gtk/gtk.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app_fixture.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace {

// The focus widget of the task list (its row area).
wxWindow* Rows(wxListCtrl* list) {
  for (wxWindow* child : list->GetChildren()) {
    if (child->AcceptsFocus()) return child;
  }
  return nullptr;
}

// The focus is in window (on it or on one of its parts: a list's focus may
// be reported for the list or its row area).
bool FocusIn(wxWindow* window) {
  wxWindow* focus = wxWindow::FindFocus();
  return focus && window &&
         (focus == window || focus->GetParent() == window || window->GetParent() == focus);
}

class KeysMainWindow : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    WriteDefaultBranding();
    CreateDatabase();
    for (const char* name : {"甲", "键盘任务", "丙"}) {
      TaskRecord t;
      t.zjName = name;
      AddTaskRow(t);
    }
    ASSERT_NE(Open(), nullptr);
    window_->openTaskEditor = [this] {
      ++editorOpened_;
      editorSaw_ = state_->currentTaskId;
    };
    window_->launchBrowser = [this](const wxString& url) { browsed_ = url; };
  }

  // Gives window the keyboard focus in the active main window.
  bool Typing(wxWindow* window) {
    // The notice window of the start-up is not what these tests are about.
    if (window_->noticeWindow) window_->noticeWindow->CloseNotice();
    window_->Raise();
    PumpUntil([&] { return window_->IsActive(); }, 3000);
    window->SetFocus();
    const bool focused = PumpUntil([&] { return FocusIn(window); }, 3000);
    if (!focused) {
      ADD_FAILURE() << "active " << window_->IsActive() << " focus " << wxWindow::FindFocus()
                    << " wanted " << window;
    }
    return focused;
  }
  bool Key(int key, int modifiers = wxMOD_NONE) {
    const bool sent = keys_.Char(key, modifiers);
    Pump(150);
    return sent;
  }

  wxUIActionSimulator keys_;
  int editorOpened_ = 0;
  Text editorSaw_;
  wxString browsed_;
};

// A row chosen with the arrow keys is the task 修改任务 (F2) and 删除任务
// (F8, Delete) act on; after the editor and the question the row is still
// selected and the list has the focus again.
TEST_F(KeysMainWindow, ArrowKeysChooseTheTaskTheCommandsActOn) {
  wxWindow* rows = Rows(window_->超级列表框1);
  ASSERT_NE(rows, nullptr);
  ASSERT_TRUE(Typing(rows));
  if (!Key(WXK_HOME)) GTEST_SKIP() << "no input simulation on this display";
  ASSERT_EQ(window_->SelectedRow(), 0);
  Key(WXK_DOWN);
  ASSERT_EQ(window_->SelectedRow(), 1);
  // A reader hears the row chosen.
  AtkObject* list = gtk_widget_get_accessible(rows->GetConnectWidget());
  AtkObject* row = atk_selection_ref_selection(ATK_SELECTION(list), 0);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(atk_object_get_name(row), "2  \xE9\x94\xAE\xE7\x9B\x98\xE4\xBB\xBB\xE5\x8A\xA1");
  g_object_unref(row);

  Key(WXK_F2);
  EXPECT_EQ(editorOpened_, 1);
  EXPECT_EQ(editorSaw_, "2");
  EXPECT_EQ(window_->SelectedRow(), 1);
  EXPECT_TRUE(FocusIn(rows));
  Key(WXK_F2);  // at once again, on the same task
  EXPECT_EQ(editorOpened_, 2);
  EXPECT_EQ(editorSaw_, "2");

  answer_ = false;
  Key(WXK_F8);
  Key(WXK_DELETE);
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(questions_[0].text, L"确定删除任务“键盘任务”吗？");
  EXPECT_EQ(questions_[1].text, questions_[0].text);
  EXPECT_EQ(ListColumn(1).size(), 3u);
  EXPECT_EQ(window_->SelectedRow(), 1);
  EXPECT_TRUE(messages_.empty());
}

// Every toolbar command from its shortcut, whether the focus is in the task
// list or in a text box.
TEST_F(KeysMainWindow, EveryToolbarCommandHasAShortcut) {
  wxWindow* rows = Rows(window_->超级列表框1);
  ASSERT_NE(rows, nullptr);
  for (wxWindow* from : {rows, static_cast<wxWindow*>(window_->编辑框6)}) {
    SCOPED_TRACE(from == rows ? "from the task list" : "from the address box");
    window_->高级选择夹1->SetSelection(from == rows ? 0 : 4);
    Pump(50);
    ASSERT_TRUE(Typing(from));
    messages_.clear();
    questions_.clear();
    editorOpened_ = 0;
    browsed_.clear();
    state_->stopFlag = 0;
    window_->超级列表框1->SetItemState(0, 0, wxLIST_STATE_SELECTED);
    if (!Key(WXK_F5)) GTEST_SKIP() << "no input simulation on this display";
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, L"请您选择任务后再开始");
    Key(WXK_F5, wxMOD_SHIFT);
    EXPECT_EQ(state_->stopFlag.load(), 1);
    Key('N', wxMOD_CONTROL);
    EXPECT_EQ(editorOpened_, 1);
    EXPECT_EQ(editorSaw_, "-1");
    Key(WXK_F2);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].text, L"请您选择任务后再修改");
    Key(WXK_F8);
    ASSERT_EQ(messages_.size(), 3u);
    EXPECT_EQ(messages_[2].text, L"请您选择任务后再删除");
    Key(WXK_F9);
    ASSERT_EQ(messages_.size(), 4u);
    EXPECT_EQ(messages_[3].text, L"没有设置更新服务地址，无法检测更新");
    Key(WXK_F1);
    EXPECT_EQ(browsed_, "home.html");
    EXPECT_TRUE(FocusIn(from));
  }
  // The shortcuts took no text: the box is as it was.
  EXPECT_EQ(window_->编辑框6->GetValue(), "");
}

// F10 opens a menu of the toolbar's commands, chosen from by keys (sent
// while the menu's own loop runs).
TEST_F(KeysMainWindow, F10OpensAMenuOfTheCommands) {
  ASSERT_TRUE(Typing(Rows(window_->超级列表框1)));
  std::vector<wxString> entries;
  wxTimer choose;
  choose.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    // Down to 添加任务 (开始任务, 停止任务, then past the separator).
    for (int i = 0; i < 3; ++i) keys_.Char(WXK_DOWN);
    keys_.Char(WXK_RETURN);
  });
  window_->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    if (e.GetMenu() == &window_->工具菜单) {
      for (const wxMenuItem* item : window_->工具菜单.GetMenuItems()) {
        if (!item->IsSeparator()) entries.push_back(item->GetItemLabelText());
      }
      choose.StartOnce(300);
    }
    e.Skip();
  });
  if (!Key(WXK_F10)) GTEST_SKIP() << "no input simulation on this display";
  EXPECT_TRUE(PumpUntil([&] { return editorOpened_ == 1; }, 5000));
  EXPECT_EQ(editorSaw_, "-1");
  EXPECT_EQ(entries,
            (std::vector<wxString>{L"开始任务", L"停止任务", L"添加任务", L"修改任务", L"删除任务",
                                   L"检测更新", L"官方主页", L"未确定的发布…"}));
}

// A real message box and the real question box: answered by keys, read as
// an alert with Chinese buttons, and the focus back where it was after.
TEST_F(KeysMainWindow, BoxesAreAnsweredByKeysAndGiveTheFocusBack) {
  wxWindow* rows = Rows(window_->超级列表框1);
  ASSERT_TRUE(Typing(rows));
  std::string buttons;
  std::vector<int> roles;
  // Reads the box open now, then presses key in it.
  const auto answerWith = [&](int key) {
    auto* timer = new wxTimer();
    timer->Bind(wxEVT_TIMER, [&, timer, key](wxTimerEvent&) {
      wxWindow* focus = wxWindow::FindFocus();
      wxWindow* box = focus ? wxGetTopLevelParent(focus) : nullptr;
      if (!box || box == window_) return;
      timer->Stop();
      roles.push_back(atk_object_get_role(gtk_widget_get_accessible(box->GetHandle())));
      for (wxWindow* child : box->GetChildren()) {
        if (auto* button = dynamic_cast<wxButton*>(child))
          buttons += button->GetLabel().utf8_string() + "|";
      }
      keys_.Char(key);
      timer->CallAfter([timer] { delete timer; });
    });
    timer->Start(100);
  };
  window_->askQuestion = ProgramQuestionSeam();
  FocusRow(1);
  ASSERT_TRUE(Typing(rows));
  answerWith(WXK_RETURN);  // 取消 is the default
  if (!keys_.Char(WXK_F8)) GTEST_SKIP() << "no input simulation on this display";
  ASSERT_TRUE(PumpUntil([&] { return !roles.empty(); }, 5000));
  Pump(300);
  EXPECT_EQ(roles[0], ATK_ROLE_ALERT);
  EXPECT_NE(buttons.find(reinterpret_cast<const char*>(u8"确定|")), std::string::npos) << buttons;
  EXPECT_NE(buttons.find(reinterpret_cast<const char*>(u8"取消|")), std::string::npos) << buttons;
  EXPECT_EQ(ListColumn(1).size(), 3u);
  EXPECT_TRUE(PumpUntil([&] { return FocusIn(rows); }, 2000));
  EXPECT_TRUE(window_->IsActive());
}

}  // namespace
}  // namespace xl::testing
