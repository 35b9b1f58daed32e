// What a screen reader is told beyond the focus: the results the tools put
// where the focus is not are announced, the instruction boxes describe their
// fields, the group's close button has a name, the paging boxes hold no
// marker, and closing the editor leaves GTK nothing to complain about.
#include <gtk/gtk.h>

#include "editor_fixture.hpp"
#include "gtk_shown.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace {

using SpeechTest = EditorTest;

TEST_F(SpeechTest, ToolResultsAreAnnouncedWithACountAndTheirStart) {
  LocalServer server;
  server.Server().Get("/a.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<b>第一段内容</b>", "text/html");
  });
  server.Start();
  Open();
  AddressPage* a = editor_->采集网址页;
  TagPage* t = editor_->采集内容页;

  // 生成列表: how many addresses, and the first.
  SetBoxText(a->编辑框5, "http://x/（**）.html");
  SetBoxText(a->编辑框7, "12");
  a->GenerateList();
  // 测  试: what the list page gave.
  SetBoxText(a->编辑框2, server.Url("/a.html"));
  SetBoxText(a->编辑框3, "<b>");
  SetBoxText(a->编辑框4, "</b>");
  a->TestAddresses();
  // 测试采集: the length and the start of the value.
  SetBoxText(t->编辑框10, "<b>");
  SetBoxText(t->编辑框11, "</b>");
  answers_.push_back(ToWx(server.Url("/a.html")));
  t->TestCollection();
  // The group's 测试.
  t->单选框1->SetValue(true);
  SetBoxText(t->编辑框19, "\r\n  固定的文本\r\n第二行");
  t->CustomTextSample();
  // A sample of nothing.
  SetBoxText(t->编辑框19, "");
  t->CustomTextSample();

  EXPECT_EQ(announced_, (std::vector<wxString>{
                            L"生成列表：12 个地址，http://x/1.html",
                            L"测试：采集到 1 个地址",
                            L"测试采集：共 10 字节，第一段内容",
                            L"测试结果：固定的文本",
                            L"测试结果：（空）",
                        }));
  // The results themselves are where they were.
  EXPECT_EQ(BoxText(t->编辑框25), "");
}

TEST(ResultStartTest, FirstLineWithTextCutAtSixtyCharacters) {
  EXPECT_EQ(ResultStart(""), L"（空）");
  EXPECT_EQ(ResultStart("\r\n \r\n"), L"（空）");
  EXPECT_EQ(ResultStart("\r\n 甲乙 \r\n丙"), L"甲乙");
  const Text long70(70, 'a');
  EXPECT_EQ(ResultStart(long70), wxString('a', 60) + L"……");
  EXPECT_EQ(ResultStart(Text(60, 'a')), wxString('a', 60));
}

// The accessible of the widget that takes the focus in window.
AtkObject* FocusAccessible(wxWindow* window) {
  return gtk_widget_get_accessible(window->GetConnectWidget());
}

TEST_F(SpeechTest, ExampleBoxesDescribeTheirFieldsAndTheCloseButtonIsNamed) {
  Open();
  struct Case {
    wxTextCtrl* field;
    wxTextCtrl* example;
    const wchar_t* description;
  };
  const Case cases[] = {
      {editor_->关键字替换页->编辑框26, editor_->关键字替换页->编辑框28,
       L"每行一个关键字  示范：上网--->聊天"},
      {editor_->随机插入页->编辑框36, editor_->随机插入页->编辑框35, L"每行一个关键字"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field->GetName());
    AtkObject* field = FocusAccessible(c.field);
    const char* description = atk_object_get_description(field);
    EXPECT_EQ(wxString::FromUTF8(description ? description : ""), c.description);
    EXPECT_EQ(AccessibleDescription(c.field), c.description);  // the scrolled window too
    AtkRelationSet* relations = atk_object_ref_relation_set(field);
    AtkRelation* by = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_DESCRIBED_BY);
    ASSERT_NE(by, nullptr);
    GPtrArray* targets = atk_relation_get_target(by);
    ASSERT_EQ(targets->len, 1u);
    AtkObject* example = ATK_OBJECT(g_ptr_array_index(targets, 0));
    EXPECT_EQ(example, FocusAccessible(c.example));
    g_object_unref(relations);
    AtkRelationSet* back = atk_object_ref_relation_set(example);
    EXPECT_TRUE(atk_relation_set_contains_target(back, ATK_RELATION_DESCRIPTION_FOR, field));
    g_object_unref(back);
  }
  // The group's close button: a sign on its face, 关闭 for a screen reader.
  TagPage* page = editor_->采集内容页;
  EXPECT_EQ(DrawnButtonLabel(page->按钮8), L"×");
  EXPECT_EQ(AccessibleName(page->按钮8), L"关闭");
  // The paging boxes say why they are empty.
  EXPECT_EQ(AccessibleDescription(page->编辑框12), L"分页功能尚未开发");
}

// Older versions stored the paging boxes' text "未开发" in every tag: it
// reads as empty and is written back as empty; a real marker is kept.
// A screen reader's click on a row of the tag list (its action) loads that
// tag's rules as a mouse click does; the row says where it is on screen.
TEST_F(SpeechTest, ATagRowsActionLoadsItsRules) {
  TagRecord first;
  first.zjbName = "甲";
  first.zjbStartStr = "<h1>";
  TagRecord second;
  second.zjbName = "乙";
  second.zjbStartStr = "<div id=\"b\">";
  second.zjbEndStr = "</div>";
  const Text id = AddTaskRow(TaskRecord{}, {first, second});
  Open(id);
  TagPage* page = editor_->采集内容页;
  editor_->选择夹1->SetSelection(1);
  Pump(50);
  wxWindow* rows = nullptr;
  for (wxWindow* child : page->超级列表框1->GetChildren()) {
    if (child->AcceptsFocus()) rows = child;
  }
  ASSERT_NE(rows, nullptr);
  AtkObject* list = gtk_widget_get_accessible(rows->GetConnectWidget());
  ASSERT_TRUE(ATK_IS_TABLE(list));
  AtkObject* row = atk_object_ref_accessible_child(list, 1);
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(ATK_IS_COMPONENT(row));
  gint x = 0, y = 0, w = 0, h = 0;
  atk_component_get_extents(ATK_COMPONENT(row), &x, &y, &w, &h, ATK_XY_SCREEN);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  ASSERT_TRUE(ATK_IS_ACTION(row));
  ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(row)), 1);
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(row), 0));
  Pump(50);
  EXPECT_EQ(BoxText(page->编辑框14), "乙");
  EXPECT_EQ(BoxText(page->编辑框10), "<div id=\"b\">");
  EXPECT_EQ(BoxText(page->编辑框11), "</div>");
  g_object_unref(row);
}

TEST_F(SpeechTest, PagingMarkerOfOlderVersionsReadsAsEmpty) {
  TagRecord old;
  old.zjbName = "旧";
  old.zjbkg = "未开发";
  old.zjbText = "未开发";
  TagRecord real;
  real.zjbName = "真";
  real.zjbkg = "<div class=\"pages\">";
  real.zjbText = "</div>";
  const Text id = AddTaskRow(TaskRecord{}, {old, real});
  Open(id);
  TagPage* page = editor_->采集内容页;
  EXPECT_EQ(BoxText(page->编辑框12), "");  // a new window: no marker
  ClickTagRow(0);
  EXPECT_EQ(BoxText(page->编辑框12), "");
  EXPECT_EQ(BoxText(page->编辑框13), "");
  page->ChangeTag();
  ClickTagRow(1);
  EXPECT_EQ(BoxText(page->编辑框12), "<div class=\"pages\">");
  page->ChangeTag();
  const std::vector<TagRecord> tags = Tags(id);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].zjbkg, "");
  EXPECT_EQ(tags[0].zjbText, "");
  EXPECT_EQ(tags[1].zjbkg, "<div class=\"pages\">");
  EXPECT_EQ(tags[1].zjbText, "</div>");
}

// GTK's complaints while the editor is used and closed, with the
// accessibility interface in use (a screen reader has walked the window).
TEST_F(SpeechTest, ClosingTheEditorLeavesNoGtkCritical) {
  std::vector<std::string> complaints;
  const guint handler = g_log_set_handler(
      "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(message);
      },
      &complaints);
  Open();
  AccessibleTree();
  // As the accessibility bus's bridge does: each page that leaves the page
  // control is read once more, for the event that tells of it.
  AtkObject* book = gtk_widget_get_accessible(editor_->选择夹1->GetHandle());
  g_signal_connect(book, "children-changed::remove",
                   G_CALLBACK(+[](AtkObject*, guint, gpointer child, gpointer) {
                     if (ATK_IS_OBJECT(child)) atk_object_get_name(ATK_OBJECT(child));
                   }),
                   nullptr);
  for (int page = 0; page < 6; ++page) {
    editor_->选择夹1->SetSelection(page);
    Pump(20);
  }
  editor_->采集内容页->ShowCustomText();
  Pump(20);
  editor_->采集内容页->HideCustomText();
  AccessibleTree();
  editor_->Cancel();
  CloseEditor();
  Pump(50);
  g_log_remove_handler("Gtk", handler);
  for (const std::string& complaint : complaints) ADD_FAILURE() << complaint;
}

}  // namespace
}  // namespace xl::testing
