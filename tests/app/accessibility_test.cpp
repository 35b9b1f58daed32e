// The main window as a screen reader gets it, read from the accessibles GTK
// hands the accessibility bus (ATK): the two text views, the lists and the
// names of the toolbar and the pages.
#include <gtk/gtk.h>
#include <wx/notebook.h>

#include <memory>

#include "app/window_access.hpp"
#include "app_fixture.hpp"
#include "gtk_shown.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "widgets/accessible_name.hpp"
#include "widgets/text_box.hpp"

namespace xl::testing {
namespace {

// Reads the accessible that GTK gives for the window's connect widget, the GTK widget wx binds the
// window's events to, rather than the widget of the outer wx window.
AtkObject* AccessibleOf(wxWindow* window) {
  return gtk_widget_get_accessible(window->GetConnectWidget());
}

// Takes a string ATK handed out.
std::string Taken(gchar* text) {
  // Copies the string before freeing it. A null from ATK reads as empty, and g_free accepts null,
  // so a missing text gives "" rather than a crash.
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

// Under C++20 a u8"" literal is char8_t; this reinterprets its bytes as char so expected strings
// compare with the UTF-8 std::strings ATK returns.
std::string U8(const char8_t* text) {
  return reinterpret_cast<const char*>(text);
}

// Offsets are in characters, not bytes; a `to` of -1 asks ATK for everything up to the text's end.
std::string Range(AtkObject* text, int from, int to) {
  return Taken(atk_text_get_text(ATK_TEXT(text), from, to));
}

struct Line {
  std::string text;
  int start = 0;
  int end = 0;
};

// start and end come back as character offsets. The end is the next line's start, so a line's text
// includes its own CRLF.
Line LineAt(AtkObject* text, int offset) {
  Line line;
  line.text = Taken(atk_text_get_string_at_offset(ATK_TEXT(text), offset, ATK_TEXT_GRANULARITY_LINE,
                                                  &line.start, &line.end));
  return line;
}

// "text-changed::insert" as a reader hears it: (offset, length) pairs.
struct Inserts {
  // Passes `this` as the signal's user data, so the watcher must stay at its address and outlive
  // nothing it listens to; the destructor disconnects it. The unary plus turns the captureless
  // lambda into the plain function pointer G_CALLBACK needs.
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
  // Counts characters, not bytes: the first line is 9 characters (4 Chinese, 2 spaces, "1", CR,
  // LF) and the second 20, so count is 29.
  const int count = static_cast<int>(g_utf8_strlen(whole.c_str(), -1));
  EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(box)), count);
  EXPECT_EQ(Range(box, 0, -1), whole);
  // Characters 2 and 3 are 采集; in UTF-8 those are bytes 6 to 12, so a byte-based range would
  // return the wrong text.
  EXPECT_EQ(Range(box, 2, 4), U8(u8"采集"));
  EXPECT_EQ(atk_text_get_character_at_offset(ATK_TEXT(box), 1), gunichar(0x59CB));  // 始
  // Offset 12 lies in the second line, which starts at character 9, after the first line's 9
  // characters.
  const Line second = LineAt(box, 12);
  EXPECT_EQ(second.text, U8(u8"采集页面地址： http://a/1\r\n"));
  EXPECT_EQ(second.start, 9);
  // The text ends in CRLF, so the second line's end is the text's end, 29.
  EXPECT_EQ(second.end, count);
  // The view opens at its end; a reader's caret moves the view's.
  EXPECT_EQ(atk_text_get_caret_offset(ATK_TEXT(box)), count);
  ASSERT_TRUE(atk_text_set_caret_offset(ATK_TEXT(box), 2));
  // The view's caret counts GBK bytes: 开 and 始 are two bytes each there, so character 2 is byte 4.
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
         // The progress case appends the text to the state's log first and then to the view, in
         // that order.
         state_->log.Append(t);
         window_->AppendProgress(t);
       }},
      {"returned", window_->编辑框7, [this](const Text& t) { window_->AppendReturned(t); }},
  };
  // Each view is checked the same way: one insert signal at the old end, the new count, the new
  // range and the new line.
  for (const Case& c : cases) {
    AtkObject* box = AccessibleOf(c.view);
    ASSERT_TRUE(ATK_IS_TEXT(box)) << c.name;
    const int before = atk_text_get_character_count(ATK_TEXT(box));
    Inserts inserts(box);
    c.append("任务完成\r\n");
    // "任务完成\r\n" is 4 Chinese characters plus CR and LF, so exactly one insert of 6 characters at
    // the old end is expected.
    EXPECT_EQ(inserts.seen, (std::vector<std::pair<int, int>>{{before, 6}})) << c.name;
    EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(box)), before + 6) << c.name;
    EXPECT_EQ(Range(box, before, -1), U8(u8"任务完成\r\n")) << c.name;
    // before + 1 lies inside the appended line, so its whole text, CRLF included, must come back.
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
  // Each line of time.cif is "key|value"; the expected schedule row names below show the bar as
  // two spaces.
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
    // The rows live in a child window of the list control; the last child that accepts focus is
    // taken as it.
    for (wxWindow* child : c.list->GetChildren()) {
      if (child->AcceptsFocus()) rows = child;
    }
    ASSERT_NE(rows, nullptr) << c.name;
    AtkObject* list = AccessibleOf(rows);
    EXPECT_EQ(atk_object_get_role(list), ATK_ROLE_LIST) << c.name;
    ASSERT_EQ(atk_object_get_n_accessible_children(list), static_cast<int>(c.rows.size()))
        << c.name;
    // Row 1 is selected through wx, so only row 1 may carry ATK_STATE_SELECTED in the loop below.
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
    // GetNextItem from -1 returns the lowest selected index. Row 1 was already selected, so a
    // result of 0 shows the reader's choice of row 0 reached the list.
    EXPECT_EQ(c.list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 0) << c.name;
  }
}

// The task list as a table: a header per column, a cell per column in each
// row, each cell knowing its place and header; rows and cells say where
// they are on screen, and a row's action chooses it as a click does.
TEST_F(ScreenReaderTest, TaskListIsATableWhoseRowsAct) {
  WriteDefaultBranding();
  CreateDatabase();
  for (const char* name : {"甲", "键盘任务"}) {
    TaskRecord t;
    t.zjName = name;
    AddTaskRow(t);
  }
  ASSERT_NE(Open(), nullptr);
  Pump(100);
  wxListCtrl* tasks = window_->超级列表框1;
  wxWindow* rows = nullptr;
  for (wxWindow* child : tasks->GetChildren()) {
    if (child->AcceptsFocus()) rows = child;
  }
  ASSERT_NE(rows, nullptr);
  AtkObject* list = AccessibleOf(rows);
  // The same rows accessible must also implement the table interface: two rows and two columns, ID
  // and name.
  ASSERT_TRUE(ATK_IS_TABLE(list));
  AtkTable* table = ATK_TABLE(list);
  EXPECT_EQ(atk_table_get_n_rows(table), 2);
  EXPECT_EQ(atk_table_get_n_columns(table), 2);
  const std::string headers[] = {"ID", U8(u8"名称")};
  for (int column = 0; column < 2; ++column) {
    AtkObject* header = atk_table_get_column_header(table, column);
    ASSERT_NE(header, nullptr) << column;
    EXPECT_EQ(atk_object_get_role(header), ATK_ROLE_COLUMN_HEADER);
    EXPECT_EQ(atk_object_get_name(header), headers[column]);
    EXPECT_EQ(atk_table_get_column_description(table, column), headers[column]);
  }

  AtkObject* row = atk_object_ref_accessible_child(list, 1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(atk_object_get_name(row), U8(u8"2  键盘任务"));
  ASSERT_EQ(atk_object_get_n_accessible_children(row), 2);
  const std::string texts[] = {"2", U8(u8"键盘任务")};
  for (int column = 0; column < 2; ++column) {
    AtkObject* cell = atk_object_ref_accessible_child(row, column);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(atk_object_get_role(cell), ATK_ROLE_TABLE_CELL);
    EXPECT_EQ(atk_object_get_name(cell), texts[column]);
    // The table's cell at (1, column) must be the very object the row hands out as its child, not
    // an equal one. Both references are released.
    AtkObject* same = atk_table_ref_at(table, 1, column);
    EXPECT_EQ(same, cell);
    g_object_unref(same);
    ASSERT_TRUE(ATK_IS_TABLE_CELL(cell));
    gint r = -1;
    gint c = -1;
    ASSERT_TRUE(atk_table_cell_get_position(ATK_TABLE_CELL(cell), &r, &c));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c, column);
    // Each cell names exactly one header cell, the header of its own column.
    GPtrArray* cellHeaders = atk_table_cell_get_column_header_cells(ATK_TABLE_CELL(cell));
    ASSERT_EQ(cellHeaders->len, 1u);
    EXPECT_EQ(atk_object_get_name(ATK_OBJECT(g_ptr_array_index(cellHeaders, 0))), headers[column]);
    g_ptr_array_unref(cellHeaders);
    g_object_unref(cell);
  }

  // Where the row is: inside the list on screen, below the first row.
  ASSERT_TRUE(ATK_IS_COMPONENT(row));
  gint x = 0, y = 0, w = 0, h = 0;
  atk_component_get_extents(ATK_COMPONENT(row), &x, &y, &w, &h, ATK_XY_SCREEN);
  const wxRect shown = tasks->GetScreenRect();
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  // Tests a point one pixel inside the row's corner, so a row flush with the list's edge still
  // counts as inside.
  EXPECT_TRUE(shown.Contains(wxPoint(x + 1, y + 1))) << x << "," << y;
  AtkObject* first = atk_object_ref_accessible_child(list, 0);
  gint y0 = 0;
  atk_component_get_extents(ATK_COMPONENT(first), &x, &y0, &w, &h, ATK_XY_SCREEN);
  // The rows are stacked with no gap: the first row's bottom is the second row's top.
  EXPECT_EQ(y0 + h, y);
  g_object_unref(first);

  // Its action is a click: the row chosen, the list focused.
  ASSERT_TRUE(ATK_IS_ACTION(row));
  ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(row)), 1);
  EXPECT_STREQ(atk_action_get_name(ATK_ACTION(row), 0), "click");
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(row), 0));
  EXPECT_EQ(window_->SelectedRow(), 1);
  // Choosing row 1 makes its ID, "2", the current task.
  EXPECT_EQ(state_->currentTaskId, "2");
  g_object_unref(row);
}

// Each toolbar command's shortcut: in its tooltip, as the key binding of its
// button, and on its entry in the menu F10 opens.
TEST_F(ScreenReaderTest, ToolbarCommandsCarryTheirShortcuts) {
  WriteDefaultBranding();
  ASSERT_NE(Open(), nullptr);
  struct Case {
    int index;
    const wchar_t* label;
    const wchar_t* key;
    const char* binding;
  };
  const Case cases[] = {
      {1, L"开始任务", L"F5", ";;F5"},
      {2, L"停止任务", L"Shift+F5", ";;<Shift>F5"},
      {3, L"添加任务", L"Ctrl+N", ";;<Control>n"},
      {4, L"修改任务", L"F2", ";;F2"},
      {5, L"删除任务", L"F8", ";;F8"},
      {6, L"检测更新", L"F9", ";;F9"},
      {7, L"官方主页", L"F1", ";;F1"},
  };
  for (const Case& c : cases) {
    // Toolbar ids are kToolBase plus the command's index; the same id finds the matching entry in
    // the tool menu.
    const int id = MainWindow::kToolBase + c.index;
    EXPECT_EQ(window_->工具条1->GetToolShortHelp(id), wxString(c.label) + L" (" + c.key + L")");
    // ATK key bindings are "mnemonic;sequence;shortcut": these have no mnemonic or sequence, only
    // the accelerator in GTK's notation.
    EXPECT_EQ(ToolKeyBinding(window_->工具条1, id), c.binding) << c.index;
    wxMenuItem* item = window_->工具菜单.FindItem(id);
    ASSERT_NE(item, nullptr) << c.index;
    EXPECT_EQ(item->GetItemLabelText(), c.label);
    // GetAccel hands out a copy of its own.
    const std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
    ASSERT_NE(accel, nullptr) << c.index;
    EXPECT_EQ(accel->ToString(), c.key);
  }
}

// A long returned line is not wrapped: the line a reader gets at any offset
// is the one line on screen, which scrolls sideways.
TEST_F(ScreenReaderTest, ReturnedTextLinesAreTheLinesOnScreen) {
  WriteDefaultBranding();
  ASSERT_NE(Open(), nullptr);
  TextBox* box = window_->编辑框7;
  Text longLine;
  // 73 repeats of a 5-character word give 365 characters; with CRLF the line is 367 characters,
  // starting at offset 3 after "前" and its CRLF.
  for (int i = 0; i < 73; ++i) longLine += "返回的文本";
  longLine += "\r\n";
  window_->AppendReturned("前\r\n" + longLine + "后\r\n");
  Pump(50);
  EXPECT_EQ(box->WrapCount(1), 1);
  EXPECT_TRUE(box->GetUseHorizontalScrollBar());
  AtkObject* text = AccessibleOf(box);
  ASSERT_TRUE(ATK_IS_TEXT(text));
  const std::string whole = GbkTextToUtf8(longLine);
  // Offsets 3 to 366 run from the line's first character to near its end; every one must report
  // the same line starting at 3.
  for (int offset : {3, 100, 300, 366}) {
    const Line line = LineAt(text, offset);
    EXPECT_EQ(line.text, whole) << offset;
    EXPECT_EQ(line.start, 3) << offset;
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
