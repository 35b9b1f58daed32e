// "第二步：采集内容规则": the tag list and its writes, the custom-text group
// and its sample, and the test collection against a local server.
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/timer.h>

#include "editor/result_box.hpp"
#include "editor_fixture.hpp"
#include "text/encoding.hpp"
#include "widgets/accessible_name.hpp"
#include "widgets/layout_fit.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace {

using TagTest = EditorTest;

TagRecord Tag(const char* name, const char* start = "<b>", const char* end = "</b>") {
  TagRecord t;
  t.zjbName = name;
  t.zjbStartStr = start;
  t.zjbEndStr = end;
  t.zjbtxt = "假";
  return t;
}

Text AddTask(EditorTest& test, std::vector<TagRecord> tags = {}) {
  TaskRecord task;
  task.zjName = "t";
  return test.AddTaskRow(task, tags);
}

std::vector<wxString> Column(wxListCtrl* list, int column) {
  std::vector<wxString> texts;
  for (int i = 0; i < list->GetItemCount(); ++i) texts.push_back(list->GetItemText(i, column));
  return texts;
}

TEST_F(TagTest, ListShowsTheTagsOfTheTaskOnly) {
  const Text id = AddTask(*this, {Tag("标题"), Tag("内容")});
  AddTask(*this, {Tag("其他")});
  Open(id);
  wxListCtrl* list = editor_->采集内容页->超级列表框1;
  EXPECT_EQ(Column(list, 1), (std::vector<wxString>{L"标题", L"内容"}));
  EXPECT_EQ(Column(list, 0), (std::vector<wxString>{L"1", L"2"}));
}

TEST_F(TagTest, AddingATagToANewTaskInsertsTheTaskFirstThenSaveUpdatesIt) {
  Open();
  TagPage* page = editor_->采集内容页;
  SetBoxText(page->编辑框14, "标题");
  SetBoxText(page->编辑框10, "<h1>");
  SetBoxText(page->编辑框11, "</h1>");
  page->AddTag();
  // The task row exists now (with its empty name) and is the current task.
  std::vector<TaskRecord> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].zjName, "");
  EXPECT_EQ(tasks[0].zjcharset, "gb2312");
  EXPECT_EQ(state_->currentTaskId, tasks[0].id);
  std::vector<TagRecord> tags = Tags(tasks[0].id);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].zjbName, "标题");
  EXPECT_EQ(tags[0].zjbStartStr, "<h1>");
  EXPECT_EQ(tags[0].zjbtxt, "假");
  // The paging boxes start empty: no marker is stored.
  EXPECT_EQ(tags[0].zjbkg, "");
  EXPECT_EQ(tags[0].zjbText, "");
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"添加成功", L"信息："}}));
  EXPECT_EQ(Column(page->超级列表框1, 1), (std::vector<wxString>{L"标题"}));
  for (wxTextCtrl* box :
       {page->编辑框10, page->编辑框11, page->编辑框12, page->编辑框13, page->编辑框14}) {
    EXPECT_EQ(BoxText(box), "") << box->GetName();
  }

  // A second tag: the emptied boxes are what it stores.
  SetBoxText(page->编辑框14, "内容");
  page->选择框1->SetValue(true);
  page->AddTag();
  tags = Tags(tasks[0].id);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[1].zjbkg, "");
  EXPECT_EQ(tags[1].zjbtxt, "真");

  // "确定" updates the inserted row instead of inserting another.
  messages_.clear();
  SetBoxText(editor_->编辑框1, "新闻");
  editor_->Save();
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"更新任务成功！ 新闻", L"信息："}}));
  tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].zjName, "新闻");
}

TEST_F(TagTest, CancelAfterAddingATagKeepsTheInsertedTask) {
  Open();
  SetBoxText(editor_->采集内容页->编辑框14, "标题");
  editor_->采集内容页->AddTag();
  editor_->Cancel();
  ASSERT_EQ(Tasks().size(), 1u);
  EXPECT_EQ(Tags(Tasks()[0].id).size(), 1u);
}

TEST_F(TagTest, TagWithoutNameIsRefused) {
  const Text id = AddTask(*this);
  Open(id);
  TagPage* page = editor_->采集内容页;
  SetBoxText(page->编辑框10, "<b>");
  page->AddTag();
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"请输入标签相关内容", L"信息："}}));
  EXPECT_TRUE(Tags(id).empty());
  EXPECT_EQ(BoxText(page->编辑框10), "<b>");
}

TEST_F(TagTest, ShowingATagFillsTheBoxesAndLocksItsName) {
  TagRecord custom = Tag("来源", "", "");
  custom.zjbtxt = "真";
  custom.zjbRUL = "http://other/";
  const Text id = AddTask(*this, {Tag("标题", "<h1 class='t'>", "</h1>"), custom});
  TagRecord texts;
  texts.zjbtxt1 = "固定";
  texts.zjbtxt3a = "5";
  texts.zjbtxt3b = "9";
  texts.zjbtxta = "3";
  ASSERT_TRUE(state_->store.Execute(UpdateCustomText("2", texts)));
  Open(id);
  TagPage* page = editor_->采集内容页;

  ClickTagRow(0);
  EXPECT_EQ(state_->currentTagNumber, "1");
  EXPECT_EQ(BoxText(page->编辑框14), "标题");
  EXPECT_EQ(BoxText(page->编辑框10), "<h1 class='t'>");
  EXPECT_EQ(BoxText(page->编辑框11), "</h1>");
  EXPECT_FALSE(page->选择框1->GetValue());
  EXPECT_FALSE(page->编辑框14->IsEditable());
  EXPECT_EQ(page->CustomKind(), "");

  ClickTagRow(1);
  EXPECT_EQ(state_->currentTagNumber, "2");
  EXPECT_TRUE(page->选择框1->GetValue());
  EXPECT_EQ(BoxText(page->编辑框33), "http://other/");
  EXPECT_EQ(BoxText(page->编辑框19), "固定");
  EXPECT_EQ(BoxText(page->编辑框22), "5");
  EXPECT_EQ(page->CustomKind(), "3");

  // A tag with no kind leaves the kind buttons as the last tag left them.
  ClickTagRow(0);
  EXPECT_EQ(page->CustomKind(), "3");

  // A click where no row is: the name box is empty and editable again.
  ClickTagRow(-1);
  EXPECT_EQ(BoxText(page->编辑框14), "");
  EXPECT_TRUE(page->编辑框14->IsEditable());
}

TEST_F(TagTest, AClickOnTheListItselfShowsTheRowUnderThePointer) {
  const Text id = AddTask(*this, {Tag("标题")});
  Open(id);
  wxListCtrl* list = editor_->采集内容页->超级列表框1;
  wxRect row;
  ASSERT_TRUE(list->GetItemRect(0, row));
  // The row area is the list's inner window on GTK (the generic list).
  wxWindow* target = list->GetChildren().empty() ? list : list->GetChildren().front();
  for (wxWindow* child : list->GetChildren()) {
    if (child->GetScreenRect().Contains(list->ClientToScreen(row.GetTopLeft() + wxPoint(5, 5)))) {
      target = child;
    }
  }
  const wxPoint at = target->ScreenToClient(list->ClientToScreen(row.GetTopLeft() + wxPoint(5, 5)));
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.SetPosition(at);
  down.SetEventObject(target);
  target->ProcessWindowEvent(down);
  wxMouseEvent up(wxEVT_LEFT_UP);
  up.SetPosition(at);
  up.SetEventObject(target);
  target->ProcessWindowEvent(up);
  ASSERT_TRUE(PumpUntil([&] { return state_->currentTagNumber == "1"; }));
  EXPECT_EQ(BoxText(editor_->采集内容页->编辑框14), "标题");
}

TEST_F(TagTest, ChangeTagTwiceFailsTheSecondTime) {
  const Text id = AddTask(*this, {Tag("标题")});
  Open(id);
  TagPage* page = editor_->采集内容页;
  ClickTagRow(0);
  SetBoxText(page->编辑框10, "<h2>");
  page->选择框1->SetValue(true);
  page->ChangeTag();
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"更新标签成功！ 标题", L"信息："}}));
  const std::vector<TagRecord> tags = Tags(id);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].zjbStartStr, "<h2>");
  EXPECT_EQ(tags[0].zjbtxt, "真");
  EXPECT_EQ(state_->currentTagNumber, "");
  EXPECT_EQ(BoxText(page->编辑框14), "");
  EXPECT_FALSE(page->编辑框14->IsEditable());

  page->ChangeTag();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1], (Shown{L"更新标签失败", L"信息："}));
}

// How a window may come to show no chosen tag while the last tag number
// shown (task 1's tag 内容) is still known somewhere.
struct UnchosenCase {
  const char* name;
  // Given task 1 (tag 内容, number 1) and task 2 (tag 标题, number 2):
  // leaves the editor open with no tag chosen.
  std::function<void(EditorTest&, const Text& task1, const Text& task2)> leave;
};

void PrintTo(const UnchosenCase& c, std::ostream* os) {
  *os << c.name;
}

class UnchosenTagTest : public EditorTest, public ::testing::WithParamInterface<UnchosenCase> {};

// Neither "修改标签" nor the custom-text group's "确定" writes into a tag
// that was not chosen in this window among this task's tags.
TEST_P(UnchosenTagTest, NothingIsWrittenIntoTheTagShownBefore) {
  TagRecord content = Tag("内容", "<div>", "</div>");
  content.zjbRUL = "http://other/";
  const Text task1 = AddTask(*this, {content});
  const Text task2 = AddTask(*this, {Tag("标题")});
  const std::vector<TagRecord> before1 = Tags(task1);
  const std::vector<TagRecord> before2 = Tags(task2);
  GetParam().leave(*this, task1, task2);
  messages_.clear();
  TagPage* page = editor_->采集内容页;
  page->编辑框14->SetEditable(true);
  page->编辑框14->SetValue(L"来源");
  page->编辑框10->SetValue(L"<p>");
  page->ChangeTag();
  page->ShowCustomText();
  page->单选框3->SetValue(true);
  page->SaveCustomText();
  EXPECT_EQ(messages_,
            (std::vector<Shown>{{L"更新标签失败", L"信息："}, {L"更新标签失败", L"信息："}}));
  EXPECT_EQ(Tags(task1), before1);
  EXPECT_EQ(Tags(task2), before2);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, UnchosenTagTest,
    ::testing::Values(UnchosenCase{"newTaskAfterAnotherTasksWindow",
                                   [](EditorTest& t, const Text& task1, const Text&) {
                                     t.Open(task1);
                                     t.ClickTagRow(0);
                                     t.editor_->Cancel();
                                     t.CloseEditor();
                                     t.Open();
                                   }},
                      UnchosenCase{"otherTaskAfterAnotherTasksWindow",
                                   [](EditorTest& t, const Text& task1, const Text& task2) {
                                     t.Open(task1);
                                     t.ClickTagRow(0);
                                     t.CloseEditor();
                                     t.Open(task2);
                                   }},
                      UnchosenCase{"clickWhereNoRowIs",
                                   [](EditorTest& t, const Text& task1, const Text&) {
                                     t.Open(task1);
                                     t.ClickTagRow(0);
                                     t.ClickTagRow(-1);
                                   }},
                      UnchosenCase{"chosenTagDeleted",
                                   [](EditorTest& t, const Text& task1, const Text&) {
                                     // A third tag of task 1, chosen and deleted: tag 内容 stays.
                                     ASSERT_TRUE(
                                         t.state_->store.Execute(InsertTag(task1, Tag("作者"))));
                                     t.Open(task1);
                                     t.ClickTagRow(1);
                                     t.editor_->采集内容页->DeleteTag();
                                     ASSERT_EQ(t.Tags(task1).size(), 1u);
                                   }},
                      UnchosenCase{"numberLeftInTheProcessState",
                                   [](EditorTest& t, const Text&, const Text&) {
                                     t.state_->currentTagNumber = "1";
                                     t.Open();
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TagTest, ChangingATagKeepsTheLineBreaksOfBoxesNotEdited) {
  const Text id = AddTask(*this, {Tag("内容", "<div>\n<p>", "</p>\n</div>")});
  Open(id);
  TagPage* page = editor_->采集内容页;
  ClickTagRow(0);
  page->编辑框33->SetValue(L"http://x/");
  page->ChangeTag();
  const TagRecord tag = Tags(id).at(0);
  EXPECT_EQ(tag.zjbStartStr, "<div>\n<p>");
  EXPECT_EQ(tag.zjbEndStr, "</p>\n</div>");
  EXPECT_EQ(tag.zjbRUL, "http://x/");
}

// A placeholder can take the value of only one tag of a name: a second tag of
// that name is written all the same (older tasks hold such names) and the
// user is told.
TEST_F(TagTest, ASharedTagNameIsWrittenAndWarnedOf) {
  const auto warning = [](const wchar_t* name) {
    return Shown{wxString(L"有多个标签都叫“") + name + L"”：发布地址和发布数据中的 [标签:" + name +
                     L"] 只会换成其中第一个标签的值。请给它们起不同的名称。",
                 L"信息："};
  };
  const Text id = AddTask(*this, {Tag("标题"), Tag("内容")});
  Open(id);
  TagPage* page = editor_->采集内容页;
  SetBoxText(page->编辑框14, "标题");
  page->AddTag();
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"添加成功", L"信息："}, warning(L"标题")}));
  SetBoxText(page->编辑框14, "作者");
  page->AddTag();
  EXPECT_EQ(messages_.size(), 3u);  // a name of its own: no warning

  // "内容" chosen and renamed to "作者" (the name box is read-only while a tag
  // is chosen; made writable here to reach the change's own check).
  messages_.clear();
  ClickTagRow(1);
  page->编辑框14->SetEditable(true);
  SetBoxText(page->编辑框14, "作者");
  page->ChangeTag();
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"更新标签成功！ 作者", L"信息："}, warning(L"作者")}));
  std::vector<Text> names;
  for (const TagRecord& tag : Tags(id)) names.push_back(tag.zjbName);
  EXPECT_EQ(names, (std::vector<Text>{"标题", "作者", "标题", "作者"}));
}

TEST_F(TagTest, DeleteTagAsksThenRemovesTheSelectedRowAndKeepsTheBoxes) {
  const Text id = AddTask(*this, {Tag("标题"), Tag("内容")});
  Open(id);
  TagPage* page = editor_->采集内容页;
  page->DeleteTag();  // no row selected: nothing to ask about
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"删除数据失败！@", L"信息："}}));
  EXPECT_TRUE(questions_.empty());
  ClickTagRow(0);
  const Shown question{L"确定要删除标签“标题”（编号 1）吗？删除后无法恢复。", L"删除标签"};
  confirmAnswers_ = {false};
  page->DeleteTag();  // 取消
  EXPECT_EQ(questions_, (std::vector<Shown>{question}));
  EXPECT_EQ(Tags(id).size(), 2u);
  EXPECT_EQ(Column(page->超级列表框1, 1), (std::vector<wxString>{L"标题", L"内容"}));
  EXPECT_TRUE(announced_.empty());
  page->DeleteTag();  // 确定
  EXPECT_EQ(questions_, (std::vector<Shown>{question, question}));
  EXPECT_EQ(announced_, (std::vector<wxString>{L"已删除标签：标题"}));
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(Column(page->超级列表框1, 1), (std::vector<wxString>{L"内容"}));
  EXPECT_EQ(BoxText(page->编辑框14), "标题");
  // "添加标签" right afterwards adds it again under a new number.
  page->编辑框14->SetEditable(true);
  page->AddTag();
  EXPECT_EQ(Column(page->超级列表框1, 0), (std::vector<wxString>{L"2", L"3"}));
}

TEST_F(TagTest, CustomTextIsSavedForTheSelectedTagAndHidesTheGroup) {
  const Text id = AddTask(*this, {Tag("来源")});
  Open(id);
  TagPage* page = editor_->采集内容页;
  EXPECT_FALSE(page->分组框5->IsShown());
  page->SaveCustomText();  // no tag selected yet
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"更新标签失败", L"信息："}}));

  ClickTagRow(0);
  page->ShowCustomText();
  EXPECT_TRUE(page->分组框5->IsShown());
  page->单选框2->SetValue(true);
  SetBoxText(page->编辑框20, "abc");
  SetBoxText(page->编辑框21, "4");
  SetBoxText(page->编辑框22, "7");
  SetBoxText(page->编辑框24, "甲\r\n乙");
  page->SaveCustomText();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1], (Shown{L"更新标签成功！ 来源", L"信息："}));
  EXPECT_FALSE(page->分组框5->IsShown());
  const TagRecord tag = Tags(id).at(0);
  EXPECT_EQ(tag.zjbtxta, "2");
  EXPECT_EQ(tag.zjbtxt2a, "abc");
  EXPECT_EQ(tag.zjbtxt2b, "4");
  EXPECT_EQ(tag.zjbtxt3a, "7");
  EXPECT_EQ(tag.zjbtxt3b, "");  // as the shown tag had it
  EXPECT_EQ(tag.zjbtxt4, "甲\r\n乙");
  EXPECT_EQ(tag.zjbtxt, "假");  // the flag is "修改标签"'s

  // "取消" and "×" hide the group and keep its texts.
  for (wxButton* button : {page->按钮11, page->按钮8}) {
    page->ShowCustomText();
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
    EXPECT_FALSE(page->分组框5->IsShown());
    EXPECT_EQ(BoxText(page->编辑框20), "abc");
  }
}

TEST_F(TagTest, KindButtonsAreOneExclusiveGroup) {
  Open();
  TagPage* page = editor_->采集内容页;
  EXPECT_EQ(page->CustomKind(), "");
  page->SetCustomKind("1");
  page->SetCustomKind("4");
  EXPECT_EQ(page->CustomKind(), "4");
  EXPECT_FALSE(page->单选框1->GetValue());
  page->SetCustomKind("");
  page->SetCustomKind("7");
  EXPECT_EQ(page->CustomKind(), "4");
}

struct SampleCase {
  const char* name;
  const char* kind;
  std::function<bool(const Text&)> fits;
};

class SampleTest : public EditorTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleTest, SampleOfEachKind) {
  const Text id = AddTask(*this, {Tag("标题")});
  Open(id);
  ClickTagRow(0);  // a stored tag under edit, which a sample must leave alone
  const std::vector<TagRecord> stored = Tags(id);
  TagPage* page = editor_->采集内容页;
  SetBoxText(page->编辑框19, "固定文字");
  SetBoxText(page->编辑框20, "xyz");
  SetBoxText(page->编辑框21, "6");
  SetBoxText(page->编辑框22, "100");
  SetBoxText(page->编辑框23, "105");
  SetBoxText(page->编辑框24, "甲\r\n乙\r\n丙");
  SetBoxText(page->编辑框25, "before");
  page->SetCustomKind(GetParam().kind);
  for (int i = 0; i < 5; ++i) {
    page->CustomTextSample();
    const Text sample = BoxText(page->编辑框25);
    EXPECT_TRUE(GetParam().fits(sample)) << sample;
  }
  // A sample is only shown: nothing stored, nothing said.
  EXPECT_EQ(Tags(id), stored);
  EXPECT_EQ(Tasks().size(), 1u);
  EXPECT_TRUE(messages_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SampleTest,
    ::testing::Values(
        SampleCase{"none", "", [](const Text& s) { return s == "before"; }},
        SampleCase{"fixed", "1", [](const Text& s) { return s == "固定文字"; }},
        SampleCase{"characters", "2",
                   [](const Text& s) {
                     return s.size() == 6 && s.find_first_not_of("xyz") == Text::npos;
                   }},
        SampleCase{"number", "3",
                   [](const Text& s) {
                     const std::int64_t n = ToInteger(s);
                     return n >= 100 && n <= 105 && IntegerToText(n) == s;
                   }},
        SampleCase{"line", "4", [](const Text& s) { return s == "甲" || s == "乙" || s == "丙"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// An article page in GBK and in UTF-8.
const char kArticle[] =
    "<html><h1>标题</h1><div id=\"c\">正文<script>\r\nad();\r\n</script>第二段</div></html>";

class TestCollectionTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    server_.Server().Get("/gbk.html", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(kArticle, "text/html");
    });
    server_.Server().Get("/utf8.html", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(GbkTextToUtf8(kArticle), "text/html; charset=utf-8");
    });
    server_.Start();
    Open();
    page_ = editor_->采集内容页;
    SetBoxText(page_->编辑框10, "<div id=\"c\">");
    SetBoxText(page_->编辑框11, "</div>");
    SetBoxText(editor_->过滤页->编辑框34, "<script[^>]*>.*?</script>");
  }
  void Collect(const Text& address) {
    answers_.push_back(ToWx(address));
    page_->TestCollection();
  }
  LocalServer server_;
  TagPage* page_ = nullptr;
};

TEST_F(TestCollectionTest, CutsTheTypedPageAndAppliesTheRemovalPatterns) {
  Collect(server_.Url("/gbk.html"));
  EXPECT_EQ(asked_, (std::vector<wxString>{L"请输入测试采集地址"}));
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"正文第二段", L"测试结果"}}));
}

TEST_F(TestCollectionTest, Utf8PageIsCutWithChineseTextsWhenUtf8IsSelected) {
  SetBoxText(page_->编辑框10, "正文");
  SetBoxText(page_->编辑框11, "第二段");
  editor_->组合框1->SetSelection(1);
  editor_->发布内容页->组合框2->SetSelection(0);  // the publishing encoding plays no part
  Collect(server_.Url("/utf8.html"));
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"", L"测试结果"}}));  // the script is removed whole
  messages_.clear();
  SetBoxText(editor_->过滤页->编辑框34, "");
  Collect(server_.Url("/utf8.html"));
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"<script>\nad();\n</script>", L"测试结果"}}));
}

// Nothing to show: the box is empty (no garbled bytes, no error text).
TEST_F(TestCollectionTest, WhatCannotBeCutGivesAnEmptyBox) {
  struct Case {
    const char* name;
    Text address;  // a path on the local server, or a whole address
    Text start, end;
    const char* patterns;  // null: the script pattern
  };
  const Case cases[] = {
      {"pattern matching the whole value", "/gbk.html", "<div id=\"c\">", "</div>", "x\r\n.*"},
      // Chinese markers with Chinese text between them match only decoded
      // text; gb2312 (the default) leaves this page's UTF-8 bytes as they are.
      {"UTF-8 page with gb2312 selected", "/utf8.html", "标题", "第二段", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    SetBoxText(page_->编辑框10, c.start);
    SetBoxText(page_->编辑框11, c.end);
    SetBoxText(editor_->过滤页->编辑框34, c.patterns ? c.patterns : "<script[^>]*>.*?</script>");
    Collect(c.address.starts_with("/") ? server_.Url(c.address) : c.address);
    EXPECT_EQ(messages_, (std::vector<Shown>{{L"", L"测试结果"}}));
  }
  // The last case's markers, with the page decoded as UTF-8.
  messages_.clear();
  SetBoxText(page_->编辑框10, "标题");
  SetBoxText(page_->编辑框11, "第二段");
  editor_->组合框1->SetSelection(1);
  Collect(server_.Url("/utf8.html"));
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"</h1><div id=\"c\">正文", L"测试结果"}}));
}

// A page that did not come says why, in place of an empty result.
TEST_F(TestCollectionTest, AFailedFetchSaysWhy) {
  server_.Server().Get("/gone.html", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content("<div id=\"c\">没有这一页</div>", "text/html");
  });
  struct Case {
    const char* name;
    Text address;
    const wchar_t* reason;  // how the message starts after "测试采集失败："
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:1/none.html", L"连接被拒绝"},
      {"404", server_.Url("/gone.html"), L"服务器回答 HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    announced_.clear();
    Collect(c.address);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.StartsWith(wxString(L"测试采集失败：") + c.reason))
        << messages_[0].text;
    EXPECT_EQ(messages_[0].title, L"测试结果");
    EXPECT_TRUE(announced_.empty());
  }
}

TEST_F(TestCollectionTest, CancelledOrEmptyInputDoesNothing) {
  answers_.push_back(std::nullopt);
  page_->TestCollection();
  answers_.push_back(wxString());
  page_->TestCollection();
  EXPECT_EQ(asked_.size(), 2u);
  EXPECT_TRUE(messages_.empty());
}

// A value of hundreds of kilobytes: its head, a whole number of characters
// of at most 64 KB, in a box of normal size that can be scrolled and copied,
// with the total length above it.
TEST_F(EditorTest, LargeCollectionResultShowsItsHeadInAScrollableBox) {
  std::string value;
  while (value.size() < 200000) value += "a正文\r\n";  // 7 bytes: 200004 in all
  const std::string article = "<div>" + value + "</div>";
  LocalServer server;
  server.Server().Get("/big.html", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(article, "text/html");
  });
  server.Start();
  realResultBox_ = true;
  Open();
  TagPage* page = editor_->采集内容页;
  SetBoxText(page->编辑框10, "<div>");
  SetBoxText(page->编辑框11, "</div>");
  answers_.push_back(ToWx(server.Url("/big.html")));

  // The box is modal: read and closed from a timer while it is up.
  std::optional<Text> shown;
  wxString note;
  wxSize size;
  bool multiLine = false;
  bool editable = true;
  wxString copied;
  std::vector<wxString> problems;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* box = dynamic_cast<ResultBox*>(window);
      if (!box || !box->IsModal()) continue;
      timer.Stop();
      shown = BoxText(box->结果框);
      note = AccessibleName(box->标签长度);
      size = box->GetSize();
      problems = LayoutProblems(box);
      multiLine = box->结果框->IsMultiLine();
      editable = box->结果框->IsEditable();
      box->结果框->SelectAll();
      box->结果框->Copy();
      {
        wxClipboardLocker lock;
        wxTextDataObject data;
        if (!!lock && wxTheClipboard->GetData(data)) copied = data.GetText();
      }
      box->EndModal(wxID_OK);
      return;
    }
  });
  timer.Start(20);
  page->TestCollection();
  timer.Stop();
  ASSERT_TRUE(shown.has_value()) << "no result box";
  // 9362 whole lines are 65534 bytes, then "a"; "正" would pass 65536.
  EXPECT_EQ(shown->size(), 65535u);
  EXPECT_EQ(value.compare(0, shown->size(), *shown), 0);
  EXPECT_EQ(note, L"共 200004 字节，下面只显示前 65535 字节");
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_LE(size.x, 800);
  EXPECT_LE(size.y, 600);
  EXPECT_TRUE(multiLine);
  EXPECT_FALSE(editable);
  EXPECT_EQ(FromWx(copied), ReplaceAll(*shown, "\r\n", "\n"));
  // The shared connection closed before the server stops (no keep-alive wait).
  CloseEditor();
  state_.reset();
}

}  // namespace
}  // namespace xl::testing
