// Real keystrokes through the X server (XTest) under a window manager: the
// editor used with keys only, read back through ATK as a screen reader
// reads it (the focused object, the text of the boxes).
#include <gtk/gtk.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "editor_fixture.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace {

// The accessible of the widget of window that takes the focus.
AtkObject* FocusAccessible(wxWindow* window) {
  GtkWidget* widget = window->GetConnectWidget();
  return widget ? gtk_widget_get_accessible(widget) : nullptr;
}

// The screen reader's view: the object with the focused state.
bool AtkFocused(wxWindow* window) {
  AtkObject* accessible = FocusAccessible(window);
  if (!accessible) return false;
  AtkStateSet* states = atk_object_ref_state_set(accessible);
  const bool focused = states && atk_state_set_contains_state(states, ATK_STATE_FOCUSED);
  if (states) g_object_unref(states);
  return focused;
}

// The text a screen reader reads from a text box.
wxString ReadText(wxWindow* box) {
  AtkObject* accessible = FocusAccessible(box);
  if (!accessible || !ATK_IS_TEXT(accessible)) return "?";
  gchar* text = atk_text_get_text(ATK_TEXT(accessible), 0, -1);
  const wxString value = wxString::FromUTF8(text ? text : "");
  g_free(text);
  return value;
}

bool AtkShowing(wxWindow* window) {
  AtkObject* accessible = gtk_widget_get_accessible(window->GetHandle());
  AtkStateSet* states = atk_object_ref_state_set(accessible);
  const bool showing = states && atk_state_set_contains_state(states, ATK_STATE_SHOWING);
  if (states) g_object_unref(states);
  return showing;
}

// The row area of the tag list: the part that takes the focus.
wxWindow* RowArea(wxListCtrl* list) {
  for (wxWindow* child : list->GetChildren()) {
    if (child->AcceptsFocus()) return child;
  }
  return list;
}

TagRecord Tag(const char* name, const char* start, const char* end) {
  TagRecord t;
  t.zjbName = name;
  t.zjbStartStr = start;
  t.zjbEndStr = end;
  t.zjbtxt = "假";
  return t;
}

class KeysEditor : public EditorTest {
 protected:
  // Opens the editor and waits until the window manager made it active.
  void OpenActive(const Text& taskId = "-1") {
    Open(taskId);
    editor_->Raise();
    PumpUntil([&] { return editor_->IsActive(); }, 3000);
    Pump(100);
  }
  // Gives window the keyboard focus (as Tab would).
  void FocusOn(wxWindow* window) {
    window->SetFocus();
    PumpUntil([&] { return AtkFocused(window); }, 2000);
  }
  // One key, then the events it causes.
  bool Key(int key, int modifiers = wxMOD_NONE) {
    if (!keys_.Char(key, modifiers)) return false;
    Pump(150);
    return true;
  }
  bool WaitFocused(wxWindow* window) {
    return PumpUntil([&] { return AtkFocused(window); }, 3000);
  }
  TagPage* Page() { return editor_->采集内容页; }

  wxUIActionSimulator keys_;
};

using KeysEditorFocus = KeysEditor;
using KeysEditorTags = KeysEditor;

TEST_F(KeysEditorFocus, OpensOnTheTaskNameAndCtrlPageTurnsFromAnyField) {
  OpenActive();
  EXPECT_TRUE(WaitFocused(editor_->编辑框1));
  struct Step {
    wxWindow* from;  // focused first; null: where the last step left it
    int key;
    int page;  // the page shown afterwards
  };
  AddressPage* a = editor_->采集网址页;
  const Step steps[] = {
      {nullptr, WXK_PAGEDOWN, 1},     // from 任务名称
      {nullptr, WXK_PAGEUP, 0},       // and back
      {a->编辑框2, WXK_PAGEDOWN, 1},  // a multi-line box
      {Page()->编辑框10, WXK_PAGEDOWN, 2},
      {nullptr, WXK_PAGEUP, 1},
      {nullptr, WXK_PAGEUP, 0},
      {nullptr, WXK_PAGEUP, 5},  // round from the first to the last
      {editor_->过滤页->编辑框34, WXK_PAGEDOWN, 0},
  };
  for (const Step& step : steps) {
    if (step.from) FocusOn(step.from);
    ASSERT_TRUE(Key(step.key, wxMOD_CONTROL)) << "no input simulation on this display";
    EXPECT_EQ(editor_->选择夹1->GetSelection(), step.page);
    // The focus is somewhere on screen: on the new page when it was in the old one.
    wxWindow* focus = wxWindow::FindFocus();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->IsShownOnScreen()) << focus->GetName();
    if (step.from) {
      EXPECT_TRUE(editor_->选择夹1->GetPage(step.page)->IsDescendant(focus)) << focus->GetName();
    }
  }
  // The boxes kept what they had: the keys turned pages, nothing else.
  EXPECT_EQ(ReadText(a->编辑框2), L"");
}

TEST_F(KeysEditorFocus, EnterInALineFieldPressesOkEnterInALinesBoxDoesNot) {
  OpenActive();
  FocusOn(editor_->编辑框1);
  for (const wchar_t c : wxString(L"abc")) ASSERT_TRUE(Key(c));
  // A multi-line box takes Enter as a line break.
  FocusOn(editor_->采集网址页->编辑框2);
  ASSERT_TRUE(Key(WXK_RETURN));
  EXPECT_TRUE(editor_->IsOpen());
  EXPECT_EQ(ReadText(editor_->采集网址页->编辑框2), L"\n");
  FocusOn(editor_->采集网址页->编辑框5);
  ASSERT_TRUE(Key(WXK_RETURN));
  ASSERT_TRUE(PumpUntil([&] { return !editor_->IsOpen(); }, 3000));
  ASSERT_EQ(Tasks().size(), 1u);
  EXPECT_EQ(Tasks()[0].zjName, "abc");
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"添加任务成功！ abc", L"信息："}}));
}

TEST_F(KeysEditorFocus, EscapeClosesTheGroupFirstThenTheWindow) {
  OpenActive();
  editor_->选择夹1->SetSelection(1);
  FocusOn(Page()->按钮9);
  ASSERT_TRUE(Key(WXK_SPACE)) << "no input simulation on this display";
  ASSERT_TRUE(Page()->分组框5->IsShown());
  // The keyboard is in the group at once.
  EXPECT_TRUE(WaitFocused(Page()->单选框1));
  ASSERT_TRUE(Key(WXK_ESCAPE));
  EXPECT_FALSE(Page()->分组框5->IsShown());
  EXPECT_TRUE(editor_->IsOpen());
  ASSERT_TRUE(Key(WXK_ESCAPE));
  EXPECT_TRUE(PumpUntil([&] { return !editor_->IsOpen(); }, 2000));
  EXPECT_TRUE(Tasks().empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(listLoads_, 0);
}

// Every way of closing the custom-text group gives the keyboard back to
// 自定义文本, which opened it, and leaves nothing of the group on screen.
TEST_F(KeysEditorFocus, ClosingTheCustomTextGroupReturnsTheFocusToItsOpener) {
  const Text id = AddTaskRow(TaskRecord{}, {Tag("标题", "<h1>", "</h1>")});
  OpenActive(id);
  editor_->选择夹1->SetSelection(1);
  ClickTagRow(0);  // for 确定, which writes the chosen tag
  struct Case {
    const char* name;
    std::function<wxWindow*()> button;  // null: Escape
  };
  const Case cases[] = {
      {"取消", [&] { return Page()->按钮11; }},
      {"Escape", nullptr},
      {"关闭", [&] { return Page()->按钮8; }},
      {"确定", [&] { return Page()->按钮10; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusOn(Page()->按钮9);
    ASSERT_TRUE(Key(WXK_SPACE)) << "no input simulation on this display";
    ASSERT_TRUE(Page()->分组框5->IsShown());
    if (c.button) {
      FocusOn(c.button());
      ASSERT_TRUE(Key(WXK_SPACE));
    } else {
      ASSERT_TRUE(Key(WXK_ESCAPE));
    }
    EXPECT_FALSE(Page()->分组框5->IsShown());
    EXPECT_FALSE(AtkShowing(Page()->分组框5));
    EXPECT_TRUE(WaitFocused(Page()->按钮9));
    EXPECT_TRUE(AtkShowing(Page()->编辑框10));
  }
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"更新标签成功！ 标题", L"信息："}}));
}

TEST_F(KeysEditorFocus, EnterInALineFieldOfTheGroupPressesItsOk) {
  const Text id = AddTaskRow(TaskRecord{}, {Tag("标题", "<h1>", "</h1>")});
  OpenActive(id);
  editor_->选择夹1->SetSelection(1);
  ClickTagRow(0);
  FocusOn(Page()->按钮9);
  ASSERT_TRUE(Key(WXK_SPACE)) << "no input simulation on this display";
  Page()->单选框2->SetValue(true);
  FocusOn(Page()->编辑框20);
  for (const wchar_t c : wxString(L"xy")) ASSERT_TRUE(Key(c));
  ASSERT_TRUE(Key(WXK_RETURN));
  EXPECT_FALSE(Page()->分组框5->IsShown());
  EXPECT_TRUE(editor_->IsOpen());
  const std::vector<TagRecord> tags = EditorTest::Tags(id);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].zjbtxta, "2");
  EXPECT_EQ(tags[0].zjbtxt2a, "xy");
  EXPECT_TRUE(WaitFocused(Page()->按钮9));
}

// Home, the arrows, End and Enter choose a tag as a click does: its rules
// are loaded, and 修改标签 writes them.
TEST_F(KeysEditorTags, KeysLoadTheChosenTagAndChangeTagWritesIt) {
  const Text id = AddTaskRow(
      TaskRecord{},
      {Tag("标题", "<h1>", "</h1>"), Tag("内容", "<p>", "</p>"), Tag("作者", "<i>", "</i>")});
  OpenActive(id);
  FocusOn(editor_->编辑框1);
  ASSERT_TRUE(Key(WXK_PAGEDOWN, wxMOD_CONTROL)) << "no input simulation on this display";
  wxWindow* rows = RowArea(Page()->超级列表框1);
  FocusOn(rows);
  struct Step {
    int key;
    const char* number;
    const wchar_t* name;
    const wchar_t* start;
  };
  const Step steps[] = {
      {WXK_HOME, "1", L"标题", L"<h1>"},  {WXK_DOWN, "2", L"内容", L"<p>"},
      {WXK_END, "3", L"作者", L"<i>"},    {WXK_UP, "2", L"内容", L"<p>"},
      {WXK_RETURN, "2", L"内容", L"<p>"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    ASSERT_TRUE(Key(step.key));
    EXPECT_EQ(state_->currentTagNumber, step.number);
    EXPECT_EQ(ReadText(Page()->编辑框14), step.name);
    EXPECT_EQ(ReadText(Page()->编辑框10), step.start);
  }
  EXPECT_TRUE(editor_->IsOpen());  // Enter in the list chose the row, nothing more

  FocusOn(Page()->编辑框11);
  ASSERT_TRUE(Key(WXK_END, wxMOD_CONTROL));
  ASSERT_TRUE(Key('x'));
  FocusOn(Page()->按钮3);
  ASSERT_TRUE(Key(WXK_SPACE));
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"更新标签成功！ 内容", L"信息："}}));
  EXPECT_EQ(EditorTest::Tags(id).at(1).zjbEndStr, "</p>x");
  // The box that said so gave the keyboard back.
  EXPECT_TRUE(WaitFocused(Page()->按钮3));
}

// A screen reader choosing a row through the list's selection interface.
TEST_F(KeysEditorTags, ARowChosenThroughTheAccessibleListIsLoaded) {
  const Text id =
      AddTaskRow(TaskRecord{}, {Tag("标题", "<h1>", "</h1>"), Tag("内容", "<p>", "</p>")});
  OpenActive(id);
  editor_->选择夹1->SetSelection(1);
  Pump(50);
  AtkObject* list = FocusAccessible(RowArea(Page()->超级列表框1));
  ASSERT_TRUE(list && ATK_IS_SELECTION(list));
  ASSERT_TRUE(atk_selection_add_selection(ATK_SELECTION(list), 1));
  Pump(50);
  EXPECT_EQ(state_->currentTagNumber, "2");
  EXPECT_EQ(ReadText(Page()->编辑框10), L"<p>");
  // The group's 确定 writes the tag so chosen.
  Page()->ShowCustomText();
  Page()->单选框1->SetValue(true);
  SetBoxText(Page()->编辑框19, "固定");
  Page()->SaveCustomText();
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"更新标签成功！ 内容", L"信息："}}));
  EXPECT_EQ(EditorTest::Tags(id).at(1).zjbtxt1, "固定");
}

// The texts GTK draws in the message box that is up, and the box.
GtkWidget* QuestionBox() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = all; item; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(all);
  return found;
}

void Labels(GtkWidget* widget, std::vector<wxString>& out) {
  if (GTK_IS_LABEL(widget)) {
    out.push_back(wxString::FromUTF8(gtk_label_get_text(GTK_LABEL(widget))));
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          Labels(child, *static_cast<std::vector<wxString>*>(data));
        },
        &out);
  }
}

// 删除标签 asks first, naming the tag; Escape keeps it, Enter deletes it, and
// the keyboard comes back to 删除标签 either way.
TEST_F(KeysEditorTags, DeleteAsksFirstAndEscapeKeepsTheTag) {
  realConfirm_ = true;
  const Text id =
      AddTaskRow(TaskRecord{}, {Tag("标题", "<h1>", "</h1>"), Tag("内容", "<p>", "</p>")});
  OpenActive(id);
  editor_->选择夹1->SetSelection(1);
  FocusOn(RowArea(Page()->超级列表框1));
  ASSERT_TRUE(Key(WXK_HOME)) << "no input simulation on this display";
  ASSERT_EQ(state_->currentTagNumber, "1");
  for (const int answer : {WXK_ESCAPE, WXK_RETURN}) {
    SCOPED_TRACE(answer);
    std::vector<wxString> shown;
    bool answered = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      GtkWidget* box = QuestionBox();
      if (!box || answered || !gtk_window_is_active(GTK_WINDOW(box))) return;
      Labels(box, shown);
      answered = true;
      keys_.Char(answer);
    });
    timer.Start(50);
    FocusOn(Page()->按钮4);
    ASSERT_TRUE(Key(WXK_SPACE));
    ASSERT_TRUE(PumpUntil([&] { return answered && !QuestionBox(); }, 5000));
    timer.Stop();
    const wxString all = wxJoin(wxArrayString(shown.size(), shown.data()), '|');
    EXPECT_NE(all.Find(L"确定要删除标签“标题”"), wxNOT_FOUND) << all;
    EXPECT_NE(all.Find(L"确定"), wxNOT_FOUND) << all;
    EXPECT_NE(all.Find(L"取消"), wxNOT_FOUND) << all;
    EXPECT_TRUE(WaitFocused(Page()->按钮4));
    EXPECT_EQ(EditorTest::Tags(id).size(), answer == WXK_ESCAPE ? 2u : 1u);
  }
  EXPECT_EQ(EditorTest::Tags(id).at(0).zjbName, "内容");
  EXPECT_EQ(announced_, (std::vector<wxString>{L"已删除标签：标题"}));
}

}  // namespace
}  // namespace xl::testing
