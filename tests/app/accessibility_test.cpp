// The main window as a screen reader gets it, read from the accessibles GTK
// hands the accessibility bus (ATK): the two text views, the lists and the
// names of the toolbar and the pages.
#include <gtk/gtk.h>
#include <wx/notebook.h>

#include "app_fixture.hpp"
#include "gtk_shown.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "widgets/accessible_name.hpp"
#include "widgets/text_box.hpp"

namespace xl::testing {
namespace {

AtkObject* AccessibleOf(wxWindow* window) {
  return gtk_widget_get_accessible(window->GetConnectWidget());
}

// Takes a string ATK handed out.
std::string Taken(gchar* text) {
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

std::string U8(const char8_t* text) {
  return reinterpret_cast<const char*>(text);
}

std::string Range(AtkObject* text, int from, int to) {
  return Taken(atk_text_get_text(ATK_TEXT(text), from, to));
}

struct Line {
  std::string text;
  int start = 0;
  int end = 0;
};

Line LineAt(AtkObject* text, int offset) {
  Line line;
  line.text = Taken(atk_text_get_string_at_offset(ATK_TEXT(text), offset, ATK_TEXT_GRANULARITY_LINE,
                                                  &line.start, &line.end));
  return line;
}

// "text-changed::insert" as a reader hears it: (offset, length) pairs.
struct Inserts {
  explicit Inserts(AtkObject* text) : object(text) {
    handler = g_signal_connect(object, "text-changed::insert",
                               G_CALLBACK(+[](AtkObject*, gint at, gint length, gpointer self) {
                                 static_cast<Inserts*>(self)->seen.emplace_back(at, length);
                               }),
                               this);
  }
  ~Inserts() { g_signal_handler_disconnect(object, handler); }
  AtkObject* object;
  gulong handler = 0;
  std::vector<std::pair<int, int>> seen;
};

using ScreenReaderTest = AppTest;

TEST_F(ScreenReaderTest, ProgressBoxServesItsTextByRangesLinesAndCaret) {
  WriteDefaultBranding();
  CreateDatabase();
  WriteRunLog("开始采集  1\r\n采集页面地址： http://a/1\r\n");
  ASSERT_NE(Open(), nullptr);
  LogView* view = window_->编辑框1;
  AtkObject* box = AccessibleOf(view);
  ASSERT_TRUE(ATK_IS_TEXT(box)) << "no text interface";
  EXPECT_EQ(atk_object_get_role(box), ATK_ROLE_TEXT);
  EXPECT_STREQ(atk_object_get_name(box), U8(u8"软件记录").c_str());

  const std::string whole = U8(u8"开始采集  1\r\n采集页面地址： http://a/1\r\n");
  const int count = static_cast<int>(g_utf8_strlen(whole.c_str(), -1));
  EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(box)), count);
  EXPECT_EQ(Range(box, 0, -1), whole);
  EXPECT_EQ(Range(box, 2, 4), U8(u8"采集"));
  EXPECT_EQ(atk_text_get_character_at_offset(ATK_TEXT(box), 1), gunichar(0x59CB));  // 始
  const Line second = LineAt(box, 12);
  EXPECT_EQ(second.text, U8(u8"采集页面地址： http://a/1\r\n"));
  EXPECT_EQ(second.start, 9);
  EXPECT_EQ(second.end, count);
  // The view opens at its end; a reader's caret moves the view's.
  EXPECT_EQ(atk_text_get_caret_offset(ATK_TEXT(box)), count);
  ASSERT_TRUE(atk_text_set_caret_offset(ATK_TEXT(box), 2));
  EXPECT_EQ(view->Caret(), 4u);  // two GBK characters in
  EXPECT_EQ(atk_text_get_caret_offset(ATK_TEXT(box)), 2);
}

TEST_F(ScreenReaderTest, BothTextViewsTellOfAppendedText) {
  WriteDefaultBranding();
  CreateDatabase();
  WriteRunLog("开始采集  1\r\n");
  ASSERT_NE(Open(), nullptr);
  struct Case {
    const char* name;
    wxWindow* view;
    std::function<void(const Text&)> append;
  };
  const std::vector<Case> cases = {
      {"progress", window_->编辑框1,
       [this](const Text& t) {
         state_->log.Append(t);
         window_->AppendProgress(t);
       }},
      {"returned", window_->编辑框7, [this](const Text& t) { window_->AppendReturned(t); }},
  };
  for (const Case& c : cases) {
    AtkObject* box = AccessibleOf(c.view);
    ASSERT_TRUE(ATK_IS_TEXT(box)) << c.name;
    const int before = atk_text_get_character_count(ATK_TEXT(box));
    Inserts inserts(box);
    c.append("任务完成\r\n");
    EXPECT_EQ(inserts.seen, (std::vector<std::pair<int, int>>{{before, 6}})) << c.name;
    EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(box)), before + 6) << c.name;
    EXPECT_EQ(Range(box, before, -1), U8(u8"任务完成\r\n")) << c.name;
    EXPECT_EQ(LineAt(box, before + 1).text, U8(u8"任务完成\r\n")) << c.name;
  }
}

TEST_F(ScreenReaderTest, ListsExposeTheirRowsAndSelection) {
  WriteDefaultBranding();
  CreateDatabase();
  const Text first = AddTaskRow([] {
    TaskRecord t;
    t.zjName = "第一个";
    return t;
  }());
  AddTaskRow([] {
    TaskRecord t;
    t.zjName = "second";
    return t;
  }());
  ASSERT_TRUE(WriteWholeFile(JoinPath(state_->runDir, "time.cif"), {"5|2时30分\r\n7|0时5分\r\n"}));
  ASSERT_NE(Open(), nullptr);
  struct Case {
    const char* name;
    wxListCtrl* list;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"tasks", window_->超级列表框1, {GbkTextToUtf8(first) + U8(u8"  第一个"), "2  second"}},
      {"schedule", window_->超级列表框2, {U8(u8"5  2时30分"), U8(u8"7  0时5分")}},
  };
  for (const Case& c : cases) {
    wxWindow* rows = nullptr;
    for (wxWindow* child : c.list->GetChildren()) {
      if (child->AcceptsFocus()) rows = child;
    }
    ASSERT_NE(rows, nullptr) << c.name;
    AtkObject* list = AccessibleOf(rows);
    EXPECT_EQ(atk_object_get_role(list), ATK_ROLE_LIST) << c.name;
    ASSERT_EQ(atk_object_get_n_accessible_children(list), static_cast<int>(c.rows.size()))
        << c.name;
    c.list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    for (int i = 0; i < static_cast<int>(c.rows.size()); ++i) {
      AtkObject* row = atk_object_ref_accessible_child(list, i);
      ASSERT_NE(row, nullptr) << c.name;
      EXPECT_EQ(atk_object_get_role(row), ATK_ROLE_LIST_ITEM) << c.name;
      EXPECT_EQ(atk_object_get_name(row), c.rows[i]) << c.name << " row " << i;
      EXPECT_EQ(atk_object_get_parent(row), list) << c.name;
      AtkStateSet* states = atk_object_ref_state_set(row);
      EXPECT_EQ(atk_state_set_contains_state(states, ATK_STATE_SELECTED), i == 1) << c.name;
      g_object_unref(states);
      g_object_unref(row);
    }
    // A reader's choice selects the row in the list.
    ASSERT_TRUE(ATK_IS_SELECTION(list)) << c.name;
    ASSERT_TRUE(atk_selection_add_selection(ATK_SELECTION(list), 0));
    EXPECT_EQ(c.list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 0) << c.name;
  }
}

TEST_F(ScreenReaderTest, ToolbarAndPageListAreNamed) {
  WriteDefaultBranding();
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(AccessibleName(window_->工具条1), L"工具栏");
  EXPECT_EQ(AccessibleName(window_->高级选择夹1), L"功能页");
}

}  // namespace
}  // namespace xl::testing
