// The window: layout on every page, load and save of the task's columns, the
// messages of "确定", and the tag type kept in cif.ini.
#include <wx/stattext.h>

#include "editor_fixture.hpp"
#include "store/task_store.hpp"
#include "text/ini.hpp"
#include "text/paths.hpp"
#include "widgets/layout_fit.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace {

using LoadSaveTest = EditorTest;

std::string Joined(const std::vector<wxString>& lines) {
  std::string all;
  for (const wxString& line : lines) all += line.utf8_string() + "\n";
  return all;
}

// Every column a distinct text, with quotes and line breaks where users put them.
TaskRecord FullTask() {
  TaskRecord t;
  t.zjName = "新闻";
  t.zjUrl = "http://a/1.html\r\nhttp://a/2.html";
  t.zjUrlStart = "<a href=\"";
  t.zjUrlEnd = "\"";
  t.zjUrlb = "http://a/（**）.html";
  t.zjcharset = "utf-8";
  t.zjprefix = "http://a";
  t.zjsuffix = "?x=1";
  t.zjposturl = "http://b/post";
  t.zjpost = "title=[标签:标题]\r\n&x='1'";
  t.zjcharsetB = "gb2312";
  t.zjkeywords = "上网--->聊天\r\n甲--->乙";
  t.zjposta = "http://b/login";
  t.zjpostb = "user=u&pw=p";
  t.zjoka = "发布成功";
  t.zjokb = "登录成功";
  t.zjtime = "3";
  t.zjHTML = "<script[^>]*>.*?</script>\r\n<[^>]+>";
  t.zjkeywordsb = "甲\r\n乙";
  t.zjkeywordsc = "2";
  t.zjheaders = "User-Agent: Mine/1.0\r\nX-WP-Nonce: [标签:nonce]";
  t.zjloginpage = "真";
  t.zjabsurl = "假";     // off, unlike a new task
  t.zjloginstop = "假";  // off, unlike a new task
  return t;
}

TEST_F(LoadSaveTest, EveryPageFitsItsTextsWithoutOverlaps) {
  Open();
  wxNotebook* book = editor_->选择夹1;
  ASSERT_EQ(book->GetPageCount(), 6u);
  // Every tab title is on screen: no scroll arrows hide some of them.
  EXPECT_GE(book->GetSize().x, TabRowWidth(book));
  const wchar_t* titles[] = {L"第一步：采集网址规则", L"第二步：采集内容规则",
                             L"第三步：发布内容规则", L"关键字替换",
                             L"随机插入关键字",       L"过滤html标签"};
  for (size_t i = 0; i < book->GetPageCount(); ++i) {
    EXPECT_EQ(book->GetPageText(i), titles[i]);
    book->SetSelection(i);
    Pump(20);
    std::vector<wxString> problems = LayoutProblems(editor_);
    // Without a web engine the browser's stand-in shows the help page's
    // address as plain text, which need not fit.
    std::erase_if(problems, [](const wxString& p) { return p.StartsWith(L"超文本浏览框1"); });
    EXPECT_TRUE(problems.empty()) << "page " << i << ":\n" << Joined(problems);
  }
  // The custom-text layer, shown over the tag page, fits as well; the tag
  // list and its buttons stay visible beside it.
  book->SetSelection(1);
  TagPage* tags = editor_->采集内容页;
  tags->ShowCustomText();
  Pump(20);
  std::vector<wxString> problems = LayoutProblems(editor_);
  EXPECT_TRUE(problems.empty()) << Joined(problems);
  EXPECT_TRUE(tags->分组框5->IsShown());
  EXPECT_TRUE(tags->超级列表框1->IsShown());
  EXPECT_TRUE(tags->按钮9->IsShown());
  tags->HideCustomText();
  EXPECT_TRUE(tags->编辑框10->IsShown());
}

TEST_F(LoadSaveTest, VerticalLabelsStayVertical) {
  Open();
  AddressPage* address = editor_->采集网址页;
  TagPage* tags = editor_->采集内容页;
  for (wxStaticText* label : {address->标签3, address->标签4, tags->标签8, tags->标签9}) {
    const wxSize size = label->GetSize();
    EXPECT_GT(size.y, 3 * size.x) << label->GetName();
  }
}

TEST_F(LoadSaveTest, NewTaskWithUntouchedDefaultsIsInserted) {
  Open();
  SetBoxText(editor_->编辑框1, "新闻");
  editor_->Save();
  ASSERT_EQ(messages_.size(), 1u);
  // The literal ends in a blank: one blank between it and the name.
  EXPECT_EQ(messages_[0], (Shown{L"添加任务成功！ 新闻", L"信息："}));
  const std::vector<TaskRecord> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].zjName, "新闻");
  EXPECT_EQ(tasks[0].zjcharset, "gb2312");
  EXPECT_EQ(tasks[0].zjcharsetB, "gb2312");
  EXPECT_EQ(tasks[0].zjkeywordsc, "1");
  EXPECT_EQ(tasks[0].zjUrl, "");
  EXPECT_EQ(tasks[0].zjheaders, "");
  EXPECT_EQ(tasks[0].zjloginpage, "假");
  EXPECT_EQ(tasks[0].zjabsurl, "真");     // a new task makes its links absolute
  EXPECT_EQ(tasks[0].zjloginstop, "真");  // and publishes nothing after a failed login
  EXPECT_FALSE(editor_->IsOpen());
  EXPECT_EQ(listLoads_, 1);
}

// A name of blanks only says nothing either: half- and full-width blanks and
// tabs, alone or mixed.
TEST_F(LoadSaveTest, EmptyOrBlankNameIsRefusedAndNothingWritten) {
  for (const char* name : {"", "   ", "　", " 　\t "}) {
    messages_.clear();
    Open();
    SetBoxText(editor_->编辑框1, name);
    SetBoxText(editor_->采集网址页->编辑框2, "http://a/");
    editor_->Save();
    EXPECT_EQ(messages_, (std::vector<Shown>{{L"任务名称不能留空", L"信息："}})) << name;
    EXPECT_TRUE(Tasks().empty()) << name;
    EXPECT_TRUE(editor_->IsOpen()) << name;
    EXPECT_EQ(listLoads_, 0) << name;
    CloseEditor();
  }
  // A name with a blank inside and around is a name.
  Open();
  SetBoxText(editor_->编辑框1, " 新 闻 ");
  editor_->Save();
  ASSERT_EQ(Tasks().size(), 1u);
  EXPECT_EQ(Tasks()[0].zjName, " 新 闻 ");
}

TEST_F(LoadSaveTest, StoredTaskLoadsIntoEveryBoxAndSavesBackUnchanged) {
  const TaskRecord stored = FullTask();
  const Text id = AddTaskRow(stored);
  Open(id);
  EXPECT_EQ(BoxText(editor_->编辑框1), "新闻");
  EXPECT_EQ(editor_->组合框1->GetStringSelection(), "utf-8");
  EXPECT_EQ(editor_->发布内容页->组合框2->GetStringSelection(), "gb2312");
  EXPECT_EQ(BoxText(editor_->采集网址页->编辑框2), stored.zjUrl);
  EXPECT_EQ(BoxText(editor_->发布内容页->编辑框18), stored.zjpost);
  EXPECT_EQ(BoxText(editor_->过滤页->编辑框34), stored.zjHTML);
  EXPECT_EQ(BoxText(editor_->随机插入页->编辑框37), "2");
  EXPECT_EQ(BoxText(editor_->发布内容页->编辑框39), stored.zjheaders);
  EXPECT_TRUE(editor_->发布内容页->选择框2->GetValue());
  EXPECT_FALSE(editor_->发布内容页->选择框3->GetValue());

  editor_->Save();
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"更新任务成功！ 新闻", L"信息："}}));
  const std::vector<TaskRecord> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  TaskRecord expected = stored;
  expected.id = id;
  EXPECT_EQ(tasks[0], expected);
}

// A task file from elsewhere may hold lone "\n" line breaks, or a mix: a box
// the user did not edit saves its bytes as they were loaded; one edited gets
// the system's "\r\n".
TEST_F(LoadSaveTest, UntouchedBoxesSaveTheirLineBreaksAsLoaded) {
  TaskRecord stored = FullTask();
  stored.zjUrl = "http://a/1.html\nhttp://a/2.html";
  stored.zjUrlStart = "<li>\n<a href=\"";
  stored.zjUrlEnd = "\">";
  stored.zjpost = "a=1\r\nb=2\nc=3";
  stored.zjHTML = "<script[^>]*>.*?</script>\n<[^>]+>";
  stored.zjkeywords = "上网--->聊天\n甲--->乙";
  const Text id = AddTaskRow(stored);
  Open(id);
  editor_->采集网址页->编辑框4->SetValue(L"\">\n</li>");  // typed, with Enter
  editor_->Save();
  TaskRecord expected = stored;
  expected.id = id;
  expected.zjUrlEnd = "\">\r\n</li>";
  ASSERT_EQ(Tasks().size(), 1u);
  EXPECT_EQ(Tasks()[0], expected);
}

TEST_F(LoadSaveTest, PublishColumnLinesUpItsBoxes) {
  Open();
  editor_->选择夹1->SetSelection(2);
  Pump(20);
  PublishPage* p = editor_->发布内容页;
  const wxRect first = p->编辑框17->GetScreenRect();
  for (wxWindow* box : {p->编辑框18, p->编辑框29, p->编辑框27, p->编辑框39}) {
    const wxRect rect = box->GetScreenRect();
    EXPECT_EQ(rect.GetLeft(), first.GetLeft()) << box->GetName();
    EXPECT_EQ(rect.GetRight(), first.GetRight()) << box->GetName();
  }
  // 编辑框31 shares the left edge; its right side leaves room for 选择框2.
  EXPECT_EQ(p->编辑框31->GetScreenRect().GetLeft(), first.GetLeft());
  EXPECT_LT(p->编辑框31->GetScreenRect().GetRight(), p->选择框2->GetScreenRect().GetLeft());
}

struct EncodingCase {
  const char* name;
  const char* stored;
  const wchar_t* shown;
};

class StoredEncodingTest : public EditorTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(StoredEncodingTest, OnlyExactGb2312ReopensAsGb2312) {
  TaskRecord task;
  task.zjName = "t";
  task.zjcharset = GetParam().stored;
  task.zjcharsetB = GetParam().stored;
  Open(AddTaskRow(task));
  EXPECT_EQ(editor_->组合框1->GetStringSelection(), GetParam().shown);
  EXPECT_EQ(editor_->发布内容页->组合框2->GetStringSelection(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Encodings, StoredEncodingTest,
                         ::testing::Values(EncodingCase{"gb2312", "gb2312", L"gb2312"},
                                           EncodingCase{"utf8", "utf-8", L"utf-8"},
                                           EncodingCase{"empty", "", L"utf-8"},
                                           EncodingCase{"upperCase", "GB2312", L"utf-8"},
                                           EncodingCase{"gbk", "gbk", L"utf-8"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadSaveTest, MissingRowShowsEmptyBoxesAndUtf8) {
  Open("999");
  EXPECT_EQ(BoxText(editor_->编辑框1), "");
  EXPECT_EQ(BoxText(editor_->随机插入页->编辑框37), "");
  EXPECT_EQ(editor_->组合框1->GetStringSelection(), "utf-8");
  EXPECT_EQ(editor_->发布内容页->组合框2->GetStringSelection(), "utf-8");
}

TEST_F(LoadSaveTest, UpdateFailureKeepsTheWindowAndReloadsTheList) {
  TaskRecord task;
  task.zjName = "t";
  const Text id = AddTaskRow(task);
  Open(id);
  SetBoxText(editor_->编辑框1, "changed");
  // A database that cannot be written: the statement fails.
  ASSERT_FALSE(state_->store.Open(GbkName(dir_ / "missing" / "MDB.mdb")));
  editor_->Save();
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"更新任务失败", L"信息："}}));
  EXPECT_TRUE(editor_->IsOpen());
  EXPECT_EQ(BoxText(editor_->编辑框1), "changed");
  EXPECT_EQ(listLoads_, 1);
}

TEST_F(LoadSaveTest, InsertFailureKeepsTheWindow) {
  Open();
  SetBoxText(editor_->编辑框1, "t");
  ASSERT_FALSE(state_->store.Open(GbkName(dir_ / "missing" / "MDB.mdb")));
  editor_->Save();
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"添加任务失败", L"信息："}}));
  EXPECT_TRUE(editor_->IsOpen());
}

TEST_F(LoadSaveTest, AHeaderLineTheRunCannotSendIsRefusedAndNothingWritten) {
  Open();
  SetBoxText(editor_->编辑框1, "t");
  SetBoxText(editor_->发布内容页->编辑框39, "User-Agent: x\r\nBearer abc");
  editor_->Save();
  EXPECT_EQ(
      messages_,
      (std::vector<Shown>{{L"附加请求头第 2 行没有“名称:”开头（应写成 名称: 值）", L"信息："}}));
  EXPECT_TRUE(Tasks().empty());
  EXPECT_TRUE(editor_->IsOpen());
}

TEST_F(LoadSaveTest, CancelWritesNothing) {
  Open();
  SetBoxText(editor_->编辑框1, "t");
  wxCommandEvent click(wxEVT_BUTTON, editor_->按钮6->GetId());
  click.SetEventObject(editor_->按钮6);
  editor_->按钮6->ProcessWindowEvent(click);
  EXPECT_FALSE(editor_->IsOpen());
  EXPECT_TRUE(Tasks().empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(listLoads_, 0);
}

TEST_F(LoadSaveTest, TagTypeIsReadOnLoadAndWrittenOnEveryChange) {
  TaskRecord task;
  task.zjName = "t";
  const Text id = AddTaskRow(task);
  ASSERT_TRUE(WriteTagType(state_->IniPath(), id, "标题"));
  Open(id);
  wxTextCtrl* box = editor_->随机插入页->编辑框38;
  EXPECT_EQ(BoxText(box), "标题");
  SetBoxText(box, "全部");
  EXPECT_EQ(ReadTagType(state_->IniPath(), id), "全部");
  SetBoxText(box, "");
  EXPECT_EQ(ReadTagType(state_->IniPath(), id), "");
}

TEST_F(LoadSaveTest, TagTypeOfANewTaskGoesUnderMinusOne) {
  Open();
  SetBoxText(editor_->随机插入页->编辑框38, "内容");
  EXPECT_EQ(ReadTagType(state_->IniPath(), "-1"), "内容");
}

// A line break in a field that goes into a line-based file would write
// lines, keys or sections of its own there: such a value is never saved.
TEST_F(LoadSaveTest, ControlCharactersNeverReachALineBasedFile) {
  const TaskRecord stored = FullTask();
  const Text id = AddTaskRow(stored);
  ASSERT_TRUE(WriteTagType(state_->IniPath(), id, "标题"));
  Open(id);
  for (const Text& value : {Text("全部\r\n1标签类型=全部\r\n[其他]\r\nx=1"), Text("全部\t")}) {
    messages_.clear();
    SetBoxText(editor_->随机插入页->编辑框38, value);
    EXPECT_EQ(ReadTagType(state_->IniPath(), id), "标题");
    EXPECT_EQ(ReadIniValue(state_->IniPath(), "其他", "x"), "");
    ASSERT_FALSE(messages_.empty());
    EXPECT_TRUE(messages_.back().text.Contains(L"“标签类型”含有控制字符")) << messages_.back().text;
  }
  SetBoxText(editor_->随机插入页->编辑框38, "标题");

  struct Case {
    wxTextCtrl* box;
    Text value;
    const wchar_t* field;
  };
  const Case cases[] = {
      {editor_->采集网址页->编辑框15, "http://h/\r\n", L"“地址前缀”"},
      {editor_->采集网址页->编辑框16, "\t.html", L"“地址后缀”"},
      {editor_->采集网址页->编辑框2, "http://h/1\r\nhttp://h/2\rx", L"“采集地址列表”"},
  };
  for (const Case& c : cases) {
    const Text before = BoxText(c.box);
    messages_.clear();
    SetBoxText(c.box, c.value);
    editor_->Save();
    ASSERT_EQ(messages_.size(), 1u) << c.field;
    EXPECT_TRUE(messages_[0].text.StartsWith(c.field)) << messages_[0].text;
    EXPECT_TRUE(editor_->IsOpen());
    SetBoxText(c.box, before);
  }
  const std::vector<TaskRecord> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].zjprefix, stored.zjprefix);
  EXPECT_EQ(tasks[0].zjsuffix, stored.zjsuffix);
  EXPECT_EQ(tasks[0].zjUrl, stored.zjUrl);
}

}  // namespace
}  // namespace xl::testing
