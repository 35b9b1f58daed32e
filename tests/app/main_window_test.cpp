// Start-up, the main window's controls and the task commands, in real windows.
#include <dlfcn.h>
#include <httplib.h>
#include <sys/stat.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/webview.h>

#include <thread>

#include "app_fixture.hpp"
#include "gtk_shown.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "web/timed_fetch.hpp"
#include "widgets/accessible_name.hpp"
#include "widgets/layout_fit.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace {

TaskRecord Named(const char* name) {
  TaskRecord t;
  t.zjName = name;
  return t;
}

using StartupTest = AppTest;

TEST_F(StartupTest, FullStartupFillsEveryPart) {
  WriteDefaultBranding();
  CreateDatabase();
  AddTaskRow(Named("第一个"));
  AddTaskRow(Named("second"));
  AddTaskRow(Named("第三"));
  const std::string runLog =
      "开始采集  1\r\n采集页面地址： http://a/1采集并发布成功\r\n任务完成\r\n";
  WriteRunLog(runLog);

  ASSERT_NE(Open(), nullptr);
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(window_->IsShown());
  EXPECT_EQ(window_->GetTitle(), L"测试采集器");
  EXPECT_EQ(state_->homePage, "home.html");
  EXPECT_EQ(state_->noticePage, "notice.html");
  // A bare name is a page in the run directory.
  EXPECT_TRUE(window_->超文本浏览框1->Address().StartsWith("file://"));
  EXPECT_TRUE(window_->超文本浏览框1->Address().EndsWith("/home.html"));
  ASSERT_TRUE(window_->图片框1->GetBitmap().IsOk());
  EXPECT_EQ(window_->图片框1->GetBitmap().GetSize(), wxSize(100, 40));

  EXPECT_EQ(ListColumn(0), (std::vector<wxString>{"1", "2", "3"}));
  EXPECT_EQ(ListColumn(1), (std::vector<wxString>{L"第一个", "second", L"第三"}));
  EXPECT_EQ(state_->lastListedTaskId, "3");
  EXPECT_EQ(state_->currentTaskId, "");  // no row had the focus yet
  EXPECT_EQ(window_->SelectedRow(), -1);

  // The run log, unchanged, in the progress box and in the engine's history.
  EXPECT_EQ(FromWx(window_->编辑框1->GetValue()), runLog);
  EXPECT_EQ(state_->log.WholeText(), runLog);
  EXPECT_TRUE(state_->log.IsPublished("http://a/1"));
}

// A run log holding bytes that are not GBK (a page decoded as gb2312 that
// was not): every other character still shows as itself, the bad bytes one
// by one as Latin-1, and an edit of the box keeps the rest of the history
// byte for byte.
TEST_F(StartupTest, RunLogWithBrokenBytesKeepsEveryOtherCharacter) {
  struct Case {
    std::string log;
    const wchar_t* shown;
  };
  const Case cases[] = {
      {"第一行\r\n坏\x81 字节\r\n最后\r\n", L"第一行\r\n坏\x0081 字节\r\n最后\r\n"},
      {"\xFF开头", L"\x00FF开头"},
      {"中\x81\x7F间", L"中\x0081\x007F间"},  // no trail byte 0x7F
      {"末尾半个\xB0", L"末尾半个\x00B0"},
  };
  WriteDefaultBranding();
  CreateDatabase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    WriteRunLog(c.log);
    state_ = std::make_unique<ProcessState>(GbkName(dir_));
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(window_->编辑框1->GetValue(), wxString(c.shown));
    EXPECT_EQ(state_->log.WholeText(), c.log);
    window_->编辑框1->SetInsertionPointEnd();
    window_->编辑框1->WriteText(L"改");
    EXPECT_EQ(state_->log.WholeText(), c.log + "改");
    CloseWindow();
  }
}

TEST_F(StartupTest, MissingDatabaseReportsAndKeepsWindowUsable) {
  WriteDefaultBranding();
  WriteRunLog("old history\r\n");
  ASSERT_NE(Open(), nullptr);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"连接数据库失败！");
  EXPECT_EQ(messages_[0].title, L"信息：");
  EXPECT_TRUE(window_->IsShown());
  EXPECT_EQ(window_->超级列表框1->GetItemCount(), 0);
  EXPECT_EQ(window_->编辑框1->GetValue(), "");                   // the run log is not loaded
  EXPECT_FALSE(std::filesystem::exists(dir_ / "User/MDB.mdb"));  // never created

  // Commands still run and fail with their own messages.
  ClickTool(5);
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1].text, L"请您选择任务后再删除");
  ClickTool(1);
  EXPECT_EQ(messages_.back().text, L"请您选择任务后再开始");
}

// A pipe, a device or a directory in the place of a file the window reads
// at start-up is neither waited on nor taken for an empty file: a message
// names the file and why. A schedule that did not load is never saved over.
TEST_F(StartupTest, FilesThatAreNotFilesAreSaidAtStartUpWithoutWaiting) {
  namespace fs = std::filesystem;
  WriteDefaultBranding();
  CreateDatabase();
  struct Case {
    const char* name;
    fs::path file;
    const char* kind;  // "fifo", "device" or "directory"
    wxString message;
    std::string reason;
  };
  const wxString records = L"运行记录无法读取，任务不能开始：";
  const wxString schedule = L"定时任务无法读取：";
  const Case cases[] = {
      {"log", fs::path(u8"日志.log"), "fifo", records, "不是普通文件"},
      {"journal", "User/publish.journal", "fifo", records, "不是普通文件"},
      {"schedule", "time.cif", "fifo", schedule, "不是普通文件"},
      {"schedule, a device", "time.cif", "device", schedule, "不是普通文件"},
      {"schedule, a directory", "time.cif", "directory", schedule, "这是一个目录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / c.file;
    if (c.kind == std::string("fifo")) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (c.kind == std::string("device")) {
      fs::create_symlink("/dev/zero", file);
    } else {
      fs::create_directory(file);
    }
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.StartsWith(c.message)) << messages_[0].text;
    EXPECT_NE(messages_[0].text.Find(ToWx(GbkName(c.file.filename()) + "：" + c.reason)),
              wxNOT_FOUND)
        << messages_[0].text;
    if (c.file == "time.cif") {
      EXPECT_EQ(window_->超级列表框2->GetItemCount(), 0);
      wxCommandEvent add(wxEVT_BUTTON, window_->按钮3->GetId());
      window_->按钮3->ProcessWindowEvent(add);
      wxCommandEvent save(wxEVT_BUTTON, window_->按钮6->GetId());
      window_->按钮6->ProcessWindowEvent(save);
      ASSERT_EQ(messages_.size(), 2u);
      EXPECT_TRUE(messages_[1].text.StartsWith(L"保存失败：启动时未能读取 time.cif："))
          << messages_[1].text;
    }
    const fs::file_status kept = fs::symlink_status(file);
    EXPECT_TRUE(c.kind == std::string("fifo")     ? fs::is_fifo(kept)
                : c.kind == std::string("device") ? fs::is_symlink(kept)
                                                  : fs::is_directory(kept));
    CloseWindow();
    PumpUntil([] { return wxPendingDelete.IsEmpty(); }, 10000);
    fs::remove_all(file);
    messages_.clear();
    state_ = std::make_unique<ProcessState>(GbkName(dir_));
  }
}

// A cookie file that cannot be saved (a directory in its place) is said in a
// message box once the event loop is free; the request itself went through.
TEST_F(StartupTest, ACookieFileThatCannotBeSavedIsSaid) {
  WriteDefaultBranding();
  CreateDatabase();
  std::filesystem::create_directories(dir_ / "User/cookies.txt");
  ASSERT_NE(Open(), nullptr);
  const std::size_t before = messages_.size();
  httplib::Server server;
  server.Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=1; Max-Age=86400");
    res.set_content("ok", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  EventHost host;
  EXPECT_EQ(TimedFetch(state_->web, host,
                       {.address = "http://127.0.0.1:" + std::to_string(port) + "/login"}),
            "ok");
  server.stop();
  thread.join();
  ASSERT_TRUE(PumpUntil([&] { return messages_.size() > before; }));
  EXPECT_EQ(messages_.back().text,
            ToWx("Cookie 文件无法保存：" + GbkName(dir_ / "User/cookies.txt") +
                 "：同名的目录占了它的位置（登录状态只保留到程序结束）"));
  EXPECT_TRUE(window_->IsShown());
}

TEST_F(StartupTest, BrandingFailuresAreFatalBeforeTheWindowShows) {
  struct Case {
    const char* name;
    std::function<void(AppTest&)> prepare;
  };
  const Case cases[] = {
      {"missing", [](AppTest&) {}},
      {"wrong password",
       [](AppTest& t) {
         BrandingRecord r;
         r.caption = "x";
         WriteBrandingRecord(GbkName(t.dir_ / "OEM.edb"), r, "000000000");
       }},
      {"damaged",
       [](AppTest& t) {
         t.WriteDefaultBranding();
         Bytes file = ReadWholeFile(GbkName(t.dir_ / "OEM.edb"));
         file[file.size() / 2] ^= 0x40;
         WriteWholeFile(GbkName(t.dir_ / "OEM.edb"), {file});
       }},
      {"field 3 not bytes",
       [](AppTest& t) {
         using K = BrandingFieldKind;
         WriteBrandingFields(GbkName(t.dir_ / "OEM.edb"), {{K::kText, "c"},
                                                           {K::kText, "h"},
                                                           {K::kText, "not a picture"},
                                                           {K::kText, ""},
                                                           {K::kText, "n"}});
       }},
  };
  CreateDatabase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "OEM.edb");
    messages_.clear();
    int framesBefore = static_cast<int>(wxTopLevelWindows.GetCount());
    bool shownAtMessage = true;
    onMessage_ = [&](const Shown&) {
      shownAtMessage = false;
      for (wxWindow* w : wxTopLevelWindows) shownAtMessage = shownAtMessage || w->IsShown();
    };
    c.prepare(*this);
    EXPECT_EQ(Open(), nullptr);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.Contains("OEM.edb")) << messages_[0].text;
    EXPECT_FALSE(shownAtMessage);
    Pump(20);
    EXPECT_EQ(static_cast<int>(wxTopLevelWindows.GetCount()), framesBefore);
    EXPECT_TRUE(state_->homePage.empty());
  }
}

TEST_F(StartupTest, LogoFieldWithoutPictureLeavesLogoEmpty) {
  for (const Bytes& logo : {Bytes(), Bytes("not an image at all")}) {
    BrandingRecord r;
    r.caption = "c";
    r.logo = logo;
    WriteBranding(r);
    ASSERT_NE(Open(), nullptr);
    EXPECT_FALSE(window_->图片框1->GetBitmap().IsOk());
    CloseWindow();
  }
}

TEST_F(StartupTest, LargeLogoIsScaledIntoThePictureBox) {
  BrandingRecord r;
  r.caption = "c";
  r.logo = MakePng(400, 100);
  WriteBranding(r);
  ASSERT_NE(Open(), nullptr);
  const wxSize size = window_->图片框1->GetBitmap().GetSize();
  EXPECT_LE(size.x, 127);
  EXPECT_LE(size.y, 49);
}

TEST_F(StartupTest, ControlsHaveTheFormsPlacesAndTexts) {
  WriteDefaultBranding();
  ASSERT_NE(Open(), nullptr);
  MainWindow& w = *window_;
  EXPECT_EQ(w.GetClientSize(), wxSize(817, 590));
  EXPECT_FALSE(w.HasFlag(wxRESIZE_BORDER));
  EXPECT_FALSE(w.HasFlag(wxMAXIMIZE_BOX));
  EXPECT_TRUE(w.HasFlag(wxMINIMIZE_BOX));

  EXPECT_EQ(w.工具条1->GetToolsCount(), 9u);
  const wchar_t* labels[] = {L"",         L"开始任务", L"停止任务", L"添加任务", L"修改任务",
                             L"删除任务", L"检测更新", L"官方主页", L""};
  for (int i = 0; i < 9; ++i) {
    const wxToolBarToolBase* tool = w.工具条1->GetToolByPos(i);
    EXPECT_EQ(tool->IsSeparator(), i == 0 || i == 8) << i;
    if (!tool->IsSeparator()) {
      EXPECT_EQ(tool->GetLabel(), labels[i]);
      EXPECT_EQ(tool->GetId(), MainWindow::kToolBase + i);
      EXPECT_EQ(tool->GetNormalBitmap().GetSize(), wxSize(32, 32));
    }
  }
  EXPECT_EQ(w.工具条1->GetPosition(), wxPoint(0, 0));
  EXPECT_EQ(w.图片框1->GetRect(), wxRect(680, 7, 127, 49));
  EXPECT_EQ(w.标签1->GetLabel(), L"站点任务列表");
  EXPECT_EQ(w.超级列表框1->GetRect(), wxRect(8, 80, 232, 464));
  EXPECT_TRUE(w.超级列表框1->InReportView());
  ASSERT_EQ(w.超级列表框1->GetColumnCount(), 2);
  wxListItem column;
  column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
  w.超级列表框1->GetColumn(0, column);
  EXPECT_EQ(column.GetText(), L"ID");
  EXPECT_EQ(column.GetWidth(), 50);
  w.超级列表框1->GetColumn(1, column);
  EXPECT_EQ(column.GetText(), L"名称");
  EXPECT_EQ(column.GetWidth(), 175);
  EXPECT_EQ(w.高级选择夹1->GetRect(), wxRect(248, 58, 560, 486));

  const wchar_t* pages[] = {L"欢迎您使用本软件", L"软件记录", L"返回文本", L"定时控制",
                            L"后台登陆"};
  ASSERT_EQ(w.高级选择夹1->GetPageCount(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(w.高级选择夹1->GetPageText(i), pages[i]);
  EXPECT_TRUE(w.编辑框1->IsEditable());
  // Not wrapped: a line on screen is the line a screen reader reads.
  EXPECT_EQ(w.编辑框7->GetWrapMode(), wxSTC_WRAP_NONE);
  EXPECT_EQ(w.标签2->GetLabel(), L"定时时间：");
  EXPECT_EQ(w.标签2时->GetLabel(), L"小时");
  EXPECT_EQ(w.标签2分->GetLabel(), L"分");
  EXPECT_EQ(w.标签2任务->GetLabel(), L"任 务 ID：");
  // Sizes as the form's, ending at the page's edge where the toolkit's taller
  // tab headers leave less room.
  EXPECT_EQ(w.超级列表框2->GetSize().x, 544);
  const wxSize page = w.编辑框1->GetParent()->GetClientSize();
  EXPECT_EQ(w.编辑框1->GetRect(), wxRect(0, 0, std::min(559, page.x), std::min(447, page.y)));
  EXPECT_EQ(w.编辑框2->GetValue(), "2");
  EXPECT_EQ(w.编辑框3->GetValue(), "30");
  EXPECT_EQ(w.编辑框4->GetValue(), "5");
  EXPECT_EQ(w.按钮3->GetLabel(), L"添加");
  EXPECT_EQ(w.按钮4->GetLabel(), L"删除");
  EXPECT_EQ(w.按钮7->GetLabel(), L"开始定时");
  EXPECT_EQ(w.按钮6->GetLabel(), L"保存");
  EXPECT_FALSE(w.时钟1.IsRunning());
  EXPECT_EQ(w.标签4->GetLabel(), L"后台登陆地址：");
  EXPECT_EQ(w.编辑框6->GetValue(), "");
  EXPECT_EQ(w.按钮1->GetLabel(), L"打开");
  EXPECT_EQ(w.状态条1->GetFieldsCount(), 1);

  ASSERT_EQ(w.任务菜单.GetMenuItemCount(), 4u);
  const wchar_t* items[] = {L"开始任务", L"添加任务", L"修改任务", L"删除任务"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(w.任务菜单.FindItemByPosition(i)->GetItemLabelText(), items[i]);
  }
}

// The text GTK draws in a label; looked up in the GTK the program runs on
// (wx has no call for it, and the tests are not built against GTK's headers).
wxString GtkLabelText(wxWindow* window) {
  using TypeOf = unsigned long (*)();
  using IsA = int (*)(void*, unsigned long);
  using TextOf = const char* (*)(void*);
  const auto labelType = reinterpret_cast<TypeOf>(::dlsym(RTLD_DEFAULT, "gtk_label_get_type"));
  const auto isA = reinterpret_cast<IsA>(::dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
  const auto text = reinterpret_cast<TextOf>(::dlsym(RTLD_DEFAULT, "gtk_label_get_text"));
  if (!labelType || !isA || !text) return "(GTK not found)";
  void* widget = window ? window->GetHandle() : nullptr;
  if (!widget || !isA(widget, labelType())) return "(no label)";
  return wxString::FromUTF8(text(widget));
}

// What the box shows: the web engine's current address, or the text of the
// label that stands in for the engine.
wxString ShownAddress(BrowserBox& box) {
  if (wxWebView* browser = box.Browser()) return browser->GetCurrentURL();
  return GtkLabelText(box.Window());
}

TEST_F(StartupTest, BrowserIsCreatedOrReplacedByALabel) {
  WriteDefaultBranding();
  httplib::Server server;
  server.Get(R"(/admin\d)", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<html><body>admin</body></html>", "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&server] { server.listen_after_bind(); });
  // Without browsers the label; with them the engine where there is one.
  for (const bool browsers : {false, true}) {
    SCOPED_TRACE(browsers ? "browsers wanted" : "labels");
    ASSERT_NE(Open(browsers), nullptr);
    const bool engine = browsers && wxWebView::IsBackendAvailable(wxWebViewBackendDefault);
    EXPECT_EQ(window_->超文本浏览框1->Browser() != nullptr, engine);
    EXPECT_NE(window_->超文本浏览框1->Window(), nullptr);
    // "打开" before the back-end page was ever shown (its box is made when
    // first needed), then again once it is there.
    for (const char* path : {"/admin1", "/admin2"}) {
      const wxString address = wxString::Format("http://127.0.0.1:%d%s", port, path);
      window_->编辑框6->ChangeValue(address);
      wxCommandEvent press(wxEVT_BUTTON, window_->按钮1->GetId());
      press.SetEventObject(window_->按钮1);
      window_->按钮1->ProcessWindowEvent(press);
      BrowserBox& box = *window_->超文本浏览框2;
      EXPECT_TRUE(PumpUntil([&] { return ShownAddress(box) == address; }, 15000))
          << ShownAddress(box);
    }
    CloseWindow();
  }
  server.stop();
  thread.join();
}

class TaskListTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    WriteDefaultBranding();
    CreateDatabase();
    for (const char* name : {"甲", "乙", "丙"}) AddTaskRow(Named(name));
    ASSERT_NE(Open(), nullptr);
  }
};

TEST_F(TaskListTest, FocusSetsTheCurrentTaskId) {
  FocusRow(1);
  EXPECT_EQ(state_->currentTaskId, "2");
  FocusRow(2);
  EXPECT_EQ(state_->currentTaskId, "3");
  EXPECT_EQ(window_->SelectedRow(), 2);
}

TEST_F(TaskListTest, ToolbarDispatchByIndex) {
  FocusRow(0);
  ClickTool(0);
  ClickTool(8);
  ClickTool(6);  // update check: this branding record names no update service
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"没有设置更新服务地址，无法检测更新");
  messages_.clear();
  EXPECT_EQ(state_->currentTaskId, "1");

  ClickTool(2);  // stop: the flag only
  EXPECT_EQ(state_->stopFlag.load(), 1);
  EXPECT_EQ(window_->编辑框1->GetValue(), "");

  wxString opened;
  window_->launchBrowser = [&](const wxString& url) { opened = url; };
  ClickTool(7);
  EXPECT_EQ(opened, "home.html");

  ClickTool(3);  // add: current task id "-1", list unchanged
  EXPECT_EQ(state_->currentTaskId, "-1");
  EXPECT_EQ(window_->SelectedRow(), 0);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(TaskListTest, ModifyNeedsASelectionAndReloads) {
  int editorOpened = 0;
  Text idSeenByEditor;
  window_->openTaskEditor = [&] {
    ++editorOpened;
    idSeenByEditor = state_->currentTaskId;
  };
  ClickTool(4);
  EXPECT_EQ(editorOpened, 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"请您选择任务后再修改");

  FocusRow(1);
  state_->currentTaskId = "-1";  // e.g. after a run: the selected row counts
  ChooseMenu(4);
  EXPECT_EQ(editorOpened, 1);
  EXPECT_EQ(idSeenByEditor, "2");
  EXPECT_EQ(state_->currentTaskId, "-1");
  // Reloaded, the same task still selected: 修改任务 works again at once.
  EXPECT_EQ(window_->SelectedRow(), 1);
  EXPECT_EQ(window_->超级列表框1->GetItemCount(), 3);
  EXPECT_TRUE(announced_.empty());
  ClickTool(4);
  EXPECT_EQ(editorOpened, 2);
  EXPECT_EQ(idSeenByEditor, "2");
}

TEST_F(TaskListTest, DeleteRemovesTaskAndTagsThenReloads) {
  TagRecord tag;
  tag.zjbName = "标题";
  const Text id = AddTaskRow(Named("丁"), {tag, tag});
  window_->LoadTaskList();
  EXPECT_EQ(state_->lastListedTaskId, id);
  FocusRow(3);
  ChooseMenu(5);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"删除数据成功");
  EXPECT_EQ(ListColumn(1), (std::vector<wxString>{L"甲", L"乙", L"丙"}));
  EXPECT_EQ(state_->store.QueryTags(TagsOfTask(id)).size(), 0u);
  EXPECT_EQ(state_->lastListedTaskId, "3");

  // An empty table leaves the last listed id as it was.
  for (int i = 0; i < 3; ++i) {
    FocusRow(0);
    ClickTool(5);
  }
  EXPECT_EQ(window_->超级列表框1->GetItemCount(), 0);
  EXPECT_EQ(state_->lastListedTaskId, "3");
}

// "删除任务" asks first, naming the task; 取消 leaves everything as it was,
// the selection included (older versions deleted at once).
TEST_F(TaskListTest, DeleteAsksFirstAndCancelKeepsTheTask) {
  FocusRow(1);
  answer_ = false;
  ClickTool(5);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].text, L"确定删除任务“乙”吗？");
  EXPECT_EQ(questions_[0].title, L"信息：");
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(ListColumn(1), (std::vector<wxString>{L"甲", L"乙", L"丙"}));
  EXPECT_EQ(window_->SelectedRow(), 1);

  answer_ = true;
  ChooseMenu(5);
  ASSERT_EQ(questions_.size(), 2u);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"删除数据成功");
  EXPECT_EQ(ListColumn(1), (std::vector<wxString>{L"甲", L"丙"}));
  // The deleted row's selection cannot stay: a reader hears there is none.
  EXPECT_EQ(window_->SelectedRow(), -1);
  EXPECT_EQ(announced_, (std::vector<wxString>{L"没有选中的任务"}));
}

// The selected row decides, not the current task id: "-1" (after "添加任务")
// or a row no longer selected deletes nothing and reports no success.
TEST_F(TaskListTest, DeleteTakesTheSelectedRowOnly) {
  ClickTool(5);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"请您选择任务后再删除");
  EXPECT_EQ(window_->超级列表框1->GetItemCount(), 3);

  FocusRow(2);
  ClickTool(3);  // current task id "-1", the row stays selected
  ClickTool(5);
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1].text, L"删除数据成功");
  EXPECT_EQ(ListColumn(1), (std::vector<wxString>{L"甲", L"乙"}));
}

TEST_F(TaskListTest, StartWithoutSelectionIsRefused) {
  ChooseMenu(1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"请您选择任务后再开始");
  EXPECT_EQ(messages_[0].title, L"信息：");
  EXPECT_EQ(window_->编辑框1->GetValue(), "");
}

TEST_F(TaskListTest, RightClickPopsTheTaskMenuAlsoOnEmptyArea) {
  int popups = 0;
  window_->popupMenu = [&](wxMenu& menu, const wxPoint& where) {
    ++popups;
    EXPECT_EQ(&menu, &window_->任务菜单);
    EXPECT_EQ(where, wxPoint(20, 400));
  };
  const wxPoint onScreen = window_->超级列表框1->ClientToScreen(wxPoint(20, 400));
  wxContextMenuEvent click(wxEVT_CONTEXT_MENU, window_->超级列表框1->GetId(), onScreen);
  click.SetEventObject(window_->超级列表框1);
  window_->超级列表框1->ProcessWindowEvent(click);
  EXPECT_EQ(popups, 1);
}

// The progress box opens at its last line, follows new lines while the user
// is at the end and stays where the user reads further up.
TEST_F(StartupTest, ProgressBoxOpensAtTheEndAndFollowsOnlyThere) {
  WriteDefaultBranding();
  CreateDatabase();
  std::string history;
  for (int i = 1; i <= 500; ++i) history += "第 " + std::to_string(i) + " 行\r\n";
  WriteRunLog(history);
  ASSERT_NE(Open(), nullptr);
  window_->高级选择夹1->SetSelection(1);
  Pump(50);
  LogView* box = window_->编辑框1;
  EXPECT_TRUE(box->ShowsEnd());
  EXPECT_GT(box->GetFirstVisibleLine(), 400u);
  const auto append = [this](const Text& line) {
    state_->log.Append(line);  // as the engine appends
    window_->AppendProgress(line);
  };

  append("新的一行\r\n");
  Pump(20);
  EXPECT_TRUE(box->ShowsEnd());
  EXPECT_EQ(box->GetLineCount(), 502u);
  const std::size_t endTop = box->GetFirstVisibleLine();

  box->SetFirstVisibleLine(10);  // the user scrolls up to read
  for (int i = 0; i < 20; ++i) append("又一行\r\n");
  Pump(20);
  EXPECT_EQ(box->GetFirstVisibleLine(), 10u);
  EXPECT_FALSE(box->ShowsEnd());

  // Back at the end, it follows again.
  box->ScrollToEnd();
  EXPECT_EQ(box->GetFirstVisibleLine(), endTop + 20);
  append("最后\r\n");
  EXPECT_TRUE(box->ShowsEnd());
  EXPECT_EQ(box->GetFirstVisibleLine(), endTop + 21);
  EXPECT_TRUE(box->GetValue().EndsWith(L"又一行\r\n最后\r\n"));
}

// Zero bytes in the history are drawn as blanks: a line holding one looks
// exactly like the same line with a space; the history keeps the byte.
TEST_F(StartupTest, ProgressBoxDrawsZeroBytesAsBlanks) {
  WriteDefaultBranding();
  CreateDatabase();
  const std::string history = std::string("第") + '\0' + "一行\r\n第 一行\r\n";
  WriteRunLog(history);
  ASSERT_NE(Open(), nullptr);
  window_->Raise();
  window_->高级选择夹1->SetSelection(1);
  LogView* box = window_->编辑框1;
  window_->超级列表框1->SetFocus();  // no caret in the capture
  ASSERT_TRUE(PumpUntil([&] { return box->IsShownOnScreen(); }));
  Pump(200);
  PaintPending(box);
  const std::string shown = CaptureShown(box);
  if (shown.empty()) GTEST_SKIP() << "the screen cannot be read back";
  ASSERT_EQ(box->GetFirstVisibleLine(), 0u);
  // The rows of one line's band, without the scroll bar's edge on the right.
  const int width = box->GetClientSize().x;
  const auto band = [&](int line) {
    std::string pixels;
    for (int y = line * box->LineHeight(); y < (line + 1) * box->LineHeight(); ++y) {
      pixels += shown.substr(3u * (y * width), 3u * (width - 30));
    }
    return pixels;
  };
  ASSERT_GE(shown.size(), 3u * width * 3 * box->LineHeight());
  EXPECT_EQ(DifferingPixels(band(0), band(1)), 0);
  EXPECT_GT(DifferingPixels(band(0), band(2)), 0);  // the empty last line
  EXPECT_EQ(state_->log.WholeText(), history);
}

// The mouse places the caret and selects: a click, a shift-click and a drag
// across lines, then Delete takes what is selected.
TEST_F(StartupTest, MouseSelectsInTheProgressBox) {
  WriteDefaultBranding();
  CreateDatabase();
  WriteRunLog("第一行\r\n第二行\r\n");
  ASSERT_NE(Open(), nullptr);
  window_->高级选择夹1->SetSelection(1);
  Pump(50);
  LogView* box = window_->编辑框1;
  ASSERT_EQ(box->GetFirstVisibleLine(), 0u);
  const int row = box->LineHeight();
  const auto mouse = [box](wxEventType type, int x, int y, bool shift = false) {
    wxMouseEvent e(type);
    e.m_x = x;
    e.m_y = y;
    e.m_leftDown = type != wxEVT_LEFT_UP;
    e.SetShiftDown(shift);
    e.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(e);
  };
  mouse(wxEVT_LEFT_DOWN, 1, row + 2);  // the start of "第二行"
  mouse(wxEVT_LEFT_UP, 1, row + 2);
  EXPECT_EQ(box->Caret(), 8u);
  mouse(wxEVT_LEFT_DOWN, 400, 2, /*shift=*/true);  // right of "第一行"
  mouse(wxEVT_LEFT_UP, 400, 2);
  EXPECT_EQ(box->Anchor(), 8u);
  EXPECT_EQ(box->Caret(), 6u);
  wxKeyEvent del(wxEVT_KEY_DOWN);
  del.m_keyCode = WXK_DELETE;
  box->GetEventHandler()->ProcessEvent(del);
  EXPECT_EQ(state_->log.WholeText(), "第一行第二行\r\n");

  mouse(wxEVT_LEFT_DOWN, 1, 2);
  mouse(wxEVT_MOTION, 400, row + 2);  // dragged down to the empty last line
  mouse(wxEVT_LEFT_UP, 400, row + 2);
  EXPECT_EQ(box->Anchor(), 0u);
  EXPECT_EQ(box->Caret(), state_->log.WholeText().size());
}

// Ctrl+X and Ctrl+V move Chinese text through the clipboard (UTF-8 there,
// GBK in the history); a character without a GBK form arrives as "&#N;".
TEST_F(StartupTest, CutAndPasteThroughTheClipboard) {
  WriteDefaultBranding();
  CreateDatabase();
  WriteRunLog("甲行\r\n乙行\r\n");
  ASSERT_NE(Open(), nullptr);
  LogView* box = window_->编辑框1;
  const auto ctrl = [box](int code) {
    wxKeyEvent e(wxEVT_KEY_DOWN);
    e.m_keyCode = code;
    e.SetControlDown(true);
    e.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(e);
  };
  box->SetSelection(0, 6);  // "甲行\r\n"
  ctrl('X');
  EXPECT_EQ(state_->log.WholeText(), "乙行\r\n");
  {
    wxClipboardLocker lock;
    if (!lock) GTEST_SKIP() << "no clipboard on this display";
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->GetData(data));
    EXPECT_EQ(data.GetText(), L"甲行\r\n");
  }
  box->SetInsertionPointEnd();
  ctrl('V');
  EXPECT_EQ(state_->log.WholeText(), "乙行\r\n甲行\r\n");
  {
    wxClipboardLocker lock;
    ASSERT_FALSE(!lock);
    wxTheClipboard->SetData(new wxTextDataObject(L"丙\U0001F600\n"));
  }
  ctrl('A');
  ctrl('V');
  EXPECT_EQ(state_->log.WholeText(), "丙&#128512;\r\n");
}

// Closing the window while a long history is still being read: the reading
// stops, the window goes, and the file is left as it was.
TEST_F(StartupTest, ClosingWhileTheHistoryLoads) {
  WriteDefaultBranding();
  CreateDatabase();
  std::string history;
  while (history.size() < (40u << 20)) history += "开始采集  1\r\n正在登陆后台\r\n登陆成功\r\n";
  WriteRunLog(history);
  MainWindow* window = OpenMainWindow(*state_, [](wxWindow*, const wxString&, const wxString&) {});
  ASSERT_NE(window, nullptr);
  window->Destroy();
  Pump(50);
  EXPECT_EQ(ReadRunLog().size(), history.size());
}

// A long history: the box holds it whole and gives it back unchanged, and
// appending after it keeps both in step.
TEST_F(StartupTest, LongHistoryRoundTripsThroughTheBox) {
  WriteDefaultBranding();
  CreateDatabase();
  std::string history;
  for (int i = 0; i < 60000; ++i) {
    history +=
        "采集页面地址： http://127.0.0.1/article/" + std::to_string(i) + ".html采集并发布成功\r\n";
  }
  WriteRunLog(history);
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(window_->编辑框1->GetLineCount(), 60001u);
  EXPECT_EQ(window_->编辑框1->Gbk(), history);
  EXPECT_TRUE(state_->log.IsPublished("http://127.0.0.1/article/59999.html"));
}

// Chinese whatever the system locale: stock buttons, the default browser's
// absence, a page that cannot be loaded.
TEST_F(StartupTest, StockButtonsAreChinese) {
  WriteDefaultBranding();
  ASSERT_NE(Open(), nullptr);
  struct Case {
    wxWindowID id;
    const wchar_t* label;
  };
  for (const Case& c : {Case{wxID_OK, L"确定"}, Case{wxID_CANCEL, L"取消"}}) {
    auto* button = new wxButton(window_, c.id);
    EXPECT_EQ(DrawnButtonLabel(button), c.label);
    button->Destroy();
  }
}

TEST_F(StartupTest, HomePageWithoutABrowserIsReportedInChinese) {
  WriteDefaultBranding();
  ASSERT_NE(Open(), nullptr);
  if (std::system("command -v xdg-open >/dev/null") == 0) {
    GTEST_SKIP() << "a default browser may exist here";
  }
  struct Recorder : wxLog {
    std::vector<wxString> seen;
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { seen.push_back(msg); }
  };
  auto* recorder = new Recorder;
  wxLog* old = wxLog::SetActiveTarget(recorder);
  state_->homePage = "http://127.0.0.1:1/";
  messages_.clear();
  ClickTool(7);
  Pump(50);
  wxLog::SetActiveTarget(old);
  const std::vector<wxString> logged = recorder->seen;
  delete recorder;
  EXPECT_TRUE(logged.empty()) << logged.front();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].text.StartsWith(L"无法打开官方主页")) << messages_[0].text;
  EXPECT_TRUE(messages_[0].text.Contains("http://127.0.0.1:1/"));
}

// A page that cannot be loaded: the browser reports the error (made here,
// as a loopback address fails differently from engine to engine) and shows
// our Chinese page in place of the engine's English one.
TEST_F(StartupTest, UnloadablePageShowsOurChinesePage) {
  if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) GTEST_SKIP() << "no web engine";
  WriteDefaultBranding();
  ASSERT_NE(Open(/*browsers=*/true), nullptr);
  window_->高级选择夹1->SetSelection(4);
  wxWebView* browser = window_->超文本浏览框2->Browser();
  ASSERT_NE(browser, nullptr);
  PumpUntil([&] { return !browser->IsBusy(); }, 10000);
  wxWebViewEvent failed(wxEVT_WEBVIEW_ERROR, browser->GetId(), "http://127.0.0.1:9/admin",
                        wxString());
  failed.SetEventObject(browser);
  failed.SetInt(wxWEBVIEW_NAV_ERR_CONNECTION);
  browser->HandleWindowEvent(failed);
  EXPECT_TRUE(PumpUntil([&] { return browser->GetCurrentTitle() == L"无法打开网页"; }, 20000))
      << browser->GetCurrentTitle();
  const wxString source = browser->GetPageSource();
  EXPECT_TRUE(source.Contains(L"无法连接到服务器")) << source;
  EXPECT_TRUE(source.Contains(L"http://127.0.0.1:9/admin")) << source;
}

// Every page of the main window: no text clipped, nothing overlapping,
// nothing outside its page; the number boxes still follow their labels.
TEST_F(StartupTest, NoPageClipsOrOverlaps) {
  WriteDefaultBranding();
  ASSERT_NE(Open(), nullptr);
  MainWindow& w = *window_;
  for (size_t page = 0; page < w.高级选择夹1->GetPageCount(); ++page) {
    SCOPED_TRACE(w.高级选择夹1->GetPageText(page));
    w.高级选择夹1->SetSelection(page);
    Pump(30);
    // The panel holding every control (the frame's status bar is the frame's).
    for (const wxString& problem : LayoutProblems(w.高级选择夹1->GetParent())) {
      ADD_FAILURE() << problem;
    }
  }
  EXPECT_LT(w.标签2->GetRect().GetRight(), w.编辑框2->GetRect().GetLeft());
  EXPECT_LT(w.编辑框2->GetRect().GetRight(), w.标签2时->GetRect().GetLeft());
  EXPECT_LT(w.标签2时->GetRect().GetRight(), w.编辑框3->GetRect().GetLeft());
  EXPECT_LT(w.编辑框3->GetRect().GetRight(), w.标签2分->GetRect().GetLeft());
  EXPECT_LT(w.标签2任务->GetRect().GetRight(), w.编辑框4->GetRect().GetLeft());
  EXPECT_LT(w.标签4->GetRect().GetRight(), w.编辑框6->GetRect().GetLeft());
  EXPECT_LT(w.编辑框6->GetRect().GetRight(), w.按钮1->GetRect().GetLeft());
  EXPECT_EQ(w.标签4->GetLabel(), L"后台登陆地址：");
}

// Inputs without a text of their own carry a name for screen readers.
TEST_F(StartupTest, InputsHaveAccessibleNames) {
  WriteDefaultBranding();
  ASSERT_NE(Open(), nullptr);
  MainWindow& w = *window_;
  if (AccessibleName(w.编辑框6).empty() && AccessibleName(w.按钮1).empty()) {
    GTEST_SKIP() << "no accessibility interface";
  }
  const std::pair<wxWindow*, const wchar_t*> named[] = {
      {w.超级列表框1, L"站点任务列表"}, {w.编辑框1, L"软件记录"},     {w.编辑框7, L"返回文本"},
      {w.编辑框2, L"定时时间：小时"},   {w.编辑框3, L"定时时间：分"}, {w.编辑框4, L"任务ID"},
      {w.超级列表框2, L"定时任务列表"}, {w.编辑框6, L"后台登陆地址"},
  };
  for (const auto& [control, name] : named) EXPECT_EQ(AccessibleName(control), name);
}

}  // namespace
}  // namespace xl::testing
