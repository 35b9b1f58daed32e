// "开始任务" hosted in the window: a demo task against a local back end, the
// progress box, the run log, stop and refusal while the run waits.
#include <httplib.h>
#include <sys/stat.h>
// clang-format off
#include <wx/msgdlg.h>  // before the generic dialog, which builds on it
#include <wx/generic/msgdlgg.h>
// clang-format on
#include <gtk/gtk.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_fixture.hpp"
#include "gtk_shown.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace {

// The publishing back end and the source site in one loopback server.
class DemoServer {
 public:
  DemoServer() {
    server_.Post("/login", [this](const httplib::Request&, httplib::Response& res) {
      Answer();
      res.set_content("login OK", "text/html");
    });
    server_.Post("/hang", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(20), [this] { return release_; });
      res.set_content("too late", "text/plain");
    });
    server_.Get("/list", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<a href=\"/a/1.html\">1</a> <a href=\"/a/2.html\">2</a>", "text/html");
    });
    server_.Get(R"(/a/(\d+)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
      Answer();
      res.set_content(
          std::string(reinterpret_cast<const char*>(u8"<h1>标题")) + req.matches[1].str() + "</h1>",
          "text/html; charset=utf-8");
    });
    server_.Post("/publish", [this](const httplib::Request& req, httplib::Response& res) {
      Answer();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        published_.push_back(req.body);
      }
      res.set_content(reinterpret_cast<const char*>(u8"发布完成"), "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~DemoServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Lets every hanging request (and later ones) answer at once.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  // Login, article and publish requests take this long to answer from now on.
  void SetAnswerTime(std::chrono::milliseconds took) { answerTime_ = took; }
  std::vector<std::string> Published() {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::vector<std::string> published_;
  std::atomic<std::chrono::milliseconds> answerTime_{std::chrono::milliseconds(0)};

  void Answer() const { std::this_thread::sleep_for(answerTime_.load()); }
};

class TaskRunTest : public AppTest {
 protected:
  TaskRecord DemoTask(const std::string& loginPath = "/login") const {
    TaskRecord t;
    t.zjName = "演示任务";
    t.zjUrl = server_.Base() + "/list";
    t.zjcharset = "utf-8";
    t.zjUrlStart = "href=\"";
    t.zjUrlEnd = "\"";
    t.zjprefix = server_.Base();
    t.zjposturl = server_.Base() + "/publish";
    t.zjpost = "title=[标签:标题]";
    t.zjcharsetB = "utf-8";
    t.zjposta = server_.Base() + loginPath;
    t.zjpostb = "user=demo";
    t.zjokb = "OK";
    t.zjoka = "发布完成";
    t.zjtime = "0";
    return t;
  }
  static TagRecord TitleTag() {
    TagRecord tag;
    tag.zjbName = "标题";
    tag.zjbStartStr = "<h1>";
    tag.zjbEndStr = "</h1>";
    tag.zjbtxt = "假";
    return tag;
  }
  std::string Article(int n) const { return server_.Base() + "/a/" + std::to_string(n) + ".html"; }
  std::string PublishedLines(int n) const {
    return "采集页面地址 " + Article(n) + "\r\n发布内容中  \r\n发布成功 \r\n采集页面地址： " +
           Article(n) + "采集并发布成功\r\n";
  }
  std::string Head(const Text& id, const char* login = "登陆成功") const {
    return "开始采集  " + id + "\r\n正在登陆后台\r\n" + login + "\r\n开始采集列表地址  " +
           server_.Base() + "/list\r\n采集到 2 个地址  \r\n";
  }
  void OpenWithTask(const TaskRecord& task) {
    WriteDefaultBranding();
    CreateDatabase();
    TaskRecord other;
    other.zjName = "其他";
    AddTaskRow(other);
    taskId_ = AddTaskRow(task, {TitleTag()});
    ASSERT_NE(Open(), nullptr);
  }
  Text BoxText() const { return FromWx(window_->编辑框1->GetValue()); }

  DemoServer server_;
  Text taskId_;
};

TEST_F(TaskRunTest, StartTaskWritesTheLinesAndKeepsBoxLogAndFileInStep) {
  WriteRunLog("旧的记录\r\n");
  OpenWithTask(DemoTask());
  const auto fileId = [this] {
    struct stat info {};
    stat(OsPath(state_->LogPath()).c_str(), &info);
    return info.st_ino;
  };
  const auto fileBefore = fileId();
  FocusRow(1);
  ClickTool(1);
  // The program's own lines are no user edit: the file was only appended to,
  // never rewritten.
  EXPECT_EQ(fileId(), fileBefore);
  const std::string expected =
      "旧的记录\r\n" + Head(taskId_) + PublishedLines(1) + PublishedLines(2) + "任务完成\r\n";
  EXPECT_EQ(BoxText(), expected);
  EXPECT_EQ(state_->log.WholeText(), expected);
  EXPECT_EQ(ReadRunLog(), expected);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(server_.Published().size(), 2u);
  EXPECT_TRUE(FromWx(window_->编辑框7->GetValue()).find("新发布网址： ") != std::string::npos);
  EXPECT_TRUE(window_->状态条1->GetStatusText(0).StartsWith(L"本次共采集  "));
  // The end is said where the focus is not; the status bar reads as its text.
  EXPECT_EQ(announced_, (std::vector<wxString>{L"任务完成，本次共采集 2 条内容"}));
  AtkObject* status = gtk_widget_get_accessible(window_->状态条1->GetHandle());
  EXPECT_EQ(atk_object_get_role(status), ATK_ROLE_STATUSBAR);
  EXPECT_EQ(wxString::FromUTF8(atk_object_get_name(status)), window_->状态条1->GetStatusText(0));
  EXPECT_EQ(state_->currentTaskId, "-1");
  EXPECT_EQ(window_->SelectedRow(), 1);  // the selection stays

  // Again without moving the focus: the same task, its articles now skipped.
  ChooseMenu(1);
  EXPECT_EQ(server_.Published().size(), 2u);
  EXPECT_EQ(BoxText().substr(expected.size(), Head(taskId_).size()), Head(taskId_));
  EXPECT_EQ(ReadRunLog(), BoxText());
}

TEST_F(TaskRunTest, UserEditsOfTheProgressBoxAreTheHistory) {
  OpenWithTask(DemoTask());
  FocusRow(1);
  ClickTool(1);
  ASSERT_EQ(server_.Published().size(), 2u);

  // The user deletes everything and types a note: the published index goes
  // with it, so the next run publishes again and the file is what was seen.
  window_->编辑框1->SelectAll();
  window_->编辑框1->WriteText(L"用户笔记 \U0001F600\r\n");
  EXPECT_EQ(state_->log.WholeText(), "用户笔记 &#128512;\r\n");
  EXPECT_FALSE(state_->log.IsPublished(Article(1)));
  ClickTool(1);
  EXPECT_EQ(server_.Published().size(), 4u);
  const std::string expected = "用户笔记 &#128512;\r\n" + Head(taskId_) + PublishedLines(1) +
                               PublishedLines(2) + "任务完成\r\n";
  EXPECT_EQ(BoxText(), expected);
  EXPECT_EQ(ReadRunLog(), expected);
}

// Keys in the middle of the history edit it in place: a Chinese character
// as an input method commits it, Backspace over two-byte characters, Enter,
// and a published line selected with Shift+Down and deleted. The next run
// continues that history, saves it, and publishes the deleted line's
// article again.
TEST_F(TaskRunTest, KeysInTheMiddleOfTheHistoryEditItInPlace) {
  const std::string published1 = "采集页面地址： " + Article(1) + "采集并发布成功\r\n";
  const std::string published2 = "采集页面地址： " + Article(2) + "采集并发布成功\r\n";
  WriteRunLog("旧的记录\r\n" + published1 + published2);
  OpenWithTask(DemoTask());
  LogView* box = window_->编辑框1;
  const auto key = [box](wxEventType type, int code, wxChar typed = 0, bool shift = false) {
    wxKeyEvent e(type);
    e.m_keyCode = code;
    e.m_uniChar = typed;
    e.SetShiftDown(shift);
    e.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(e);
  };
  box->SetSelection(5, 5);  // inside "记": the caret goes to its start, after "旧的"
  EXPECT_EQ(box->Caret(), 4u);
  key(wxEVT_CHAR, WXK_NONE, L'新');
  EXPECT_EQ(state_->log.WholeText().substr(0, 10), "旧的新记录");
  key(wxEVT_KEY_DOWN, WXK_BACK);
  key(wxEVT_KEY_DOWN, WXK_BACK);
  key(wxEVT_KEY_DOWN, WXK_RETURN);
  EXPECT_EQ(box->Caret(), Text("旧\r\n").size());
  key(wxEVT_KEY_DOWN, WXK_DOWN);
  key(wxEVT_KEY_DOWN, WXK_DOWN, 0, /*shift=*/true);
  key(wxEVT_KEY_DOWN, WXK_DELETE);
  const std::string edited = "旧\r\n记录\r\n" + published2;
  EXPECT_EQ(state_->log.WholeText(), edited);
  EXPECT_EQ(FromWx(box->GetValue()), edited);
  EXPECT_FALSE(state_->log.IsPublished(Article(1)));
  EXPECT_TRUE(state_->log.IsPublished(Article(2)));

  FocusRow(1);
  ClickTool(1);
  EXPECT_EQ(server_.Published().size(), 1u);
  const std::string expected = edited + Head(taskId_) + PublishedLines(1) + "任务完成\r\n";
  EXPECT_EQ(ReadRunLog(), expected);
  EXPECT_EQ(BoxText(), expected);
}

// Real keystrokes (through the X server) into the progress box just before
// "开始任务": the edit is part of the history the run continues and saves.
TEST_F(TaskRunTest, KeysTypedIntoTheProgressBoxBeforeAStartAreSaved) {
  WriteRunLog("旧\r\n");
  OpenWithTask(DemoTask());
  window_->高级选择夹1->SetSelection(1);
  window_->编辑框1->SetFocus();
  window_->编辑框1->SetInsertionPointEnd();
  Pump(100);
  wxUIActionSimulator keys;
  if (!keys.Text("note")) GTEST_SKIP() << "no input simulation on this display";
  ASSERT_TRUE(PumpUntil([&] { return window_->编辑框1->GetValue().EndsWith("note"); }));
  FocusRow(1);
  ClickTool(1);
  const std::string expected =
      "旧\r\nnote" + Head(taskId_) + PublishedLines(1) + PublishedLines(2) + "任务完成\r\n";
  EXPECT_EQ(BoxText(), expected);
  EXPECT_EQ(ReadRunLog(), expected);
}

// The login request never answers: while TimedFetch waits, timers fire, the
// toolbar works ("停止任务" reaches the run, a second "开始任务" is refused)
// and typing lands in the text boxes, the progress box's history included.
TEST_F(TaskRunTest, WindowStaysResponsiveWhileARequestHangs) {
  OpenWithTask(DemoTask("/hang"));
  FocusRow(1);
  int ticks = 0;
  bool stopSeenRunning = false;
  bool typed = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ++ticks;
    if (ticks == 3) {
      wxQueueEvent(window_->工具条1, new wxCommandEvent(wxEVT_TOOL, MainWindow::kToolBase + 2));
    } else if (ticks == 5) {
      stopSeenRunning = window_->Runner().Running() && state_->stopFlag == 1;
      wxQueueEvent(window_->工具条1, new wxCommandEvent(wxEVT_TOOL, MainWindow::kToolBase + 1));
    } else if (ticks == 7) {
      // Real keystrokes, through the X server, into the address box.
      wxNotebook* pages = window_->高级选择夹1;
      pages->SetSelection(pages->FindPage(window_->编辑框6->GetParent()));
      window_->编辑框6->SetFocus();
    } else if (ticks == 8) {
      typed = wxUIActionSimulator().Text("typed");
    } else if (ticks == 9) {
      window_->编辑框1->SetInsertionPointEnd();  // the user, in the progress box
      window_->编辑框1->WriteText("note\r\n");
    }
  });
  timer.Start(50);
  ClickTool(1);
  timer.Stop();

  EXPECT_GE(ticks, 50);  // about 10 s of waiting, events handled all along
  EXPECT_TRUE(stopSeenRunning);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"任务正在运行中，请先停止任务");
  EXPECT_TRUE(typed) << "no input simulation on this display";
  EXPECT_EQ(window_->编辑框6->GetValue(), "typed");
  // Stopped during the login: the first article of the page is done in full,
  // then the run ends.
  const std::string head = Head(taskId_, "登陆失败");
  const std::size_t firstLine = head.find("\r\n") + 2;
  EXPECT_EQ(BoxText(), head.substr(0, firstLine) + "note\r\n" + head.substr(firstLine) +
                           PublishedLines(1) + "任务完成\r\n");
  EXPECT_EQ(ReadRunLog(), BoxText());
  EXPECT_EQ(server_.Published().size(), 1u);
  EXPECT_EQ(state_->stopFlag.load(), 1);
  EXPECT_EQ(state_->currentTaskId, "-1");  // also after a stopped run
}

// Closing the window while a run waits between articles: the run is stopped
// after the article under way, then the window goes; nothing runs on a dead
// window. A forced close (the session ends) cannot be vetoed and must not
// trip an assertion or destroy the window under the run either.
TEST_F(TaskRunTest, ClosingDuringARunStopsItThenCloses) {
  TaskRecord task = DemoTask();
  task.zjtime = "2";  // a pumping wait after each article
  OpenWithTask(task);
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "normal");
    if (force) {
      std::filesystem::remove(OsPath(state_->LogPath()));  // a fresh history
      state_ = std::make_unique<ProcessState>(GbkName(dir_));
      ASSERT_NE(Open(), nullptr);
    }
    const std::size_t publishedBefore = server_.Published().size();
    FocusRow(1);
    MainWindow* window = window_;
    bool shownAfterClose = true;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      window->Close(force);
      shownAfterClose = window->IsShown();
    });
    timer.StartOnce(300);
    endProcessCalls_ = 0;
    ClickTool(1);
    window_ = nullptr;  // destroyed by the run's end
    EXPECT_FALSE(shownAfterClose);
    EXPECT_EQ(endProcessCalls_, 1);
    EXPECT_EQ(ReadRunLog(), Head(taskId_) + PublishedLines(1) + "任务完成\r\n");
    EXPECT_EQ(server_.Published().size(), publishedBefore + 1);
    Pump(50);
    bool stillThere = false;
    for (wxWindow* w : wxTopLevelWindows) stillThere = stillThere || w == window;
    EXPECT_FALSE(stillThere);
  }
}

TEST_F(TaskRunTest, ARunLogThatCannotBeWrittenStopsTheRunWithAMessage) {
  OpenWithTask(DemoTask());
  std::filesystem::create_directory(OsPath(state_->LogPath()));
  FocusRow(1);
  ClickTool(1);
  EXPECT_EQ(server_.Published().size(), 1u);  // stopped after the article under way
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].title, L"信息：");
  EXPECT_TRUE(messages_[0].text.StartsWith(L"运行记录无法保存，任务已停止：")) << messages_[0].text;
  EXPECT_TRUE(messages_[0].text.EndsWith(L"：这是一个目录")) << messages_[0].text;
  EXPECT_NE(BoxText().find("运行记录无法保存，任务已停止："), std::string::npos);
}

// A bad value in xinglan.ini: "开始任务" says which key of which file, and
// starts nothing (no line, no request); once it is right the run goes.
TEST_F(TaskRunTest, ABadNetworkSettingStartsNoRunAndSaysWhichKey) {
  OpenWithTask(DemoTask());
  ASSERT_TRUE(WriteWholeFile(state_->SettingsPath(), {"[network]\r\nfetch_ahead=99\r\n"}));
  const Text before = BoxText();
  FocusRow(1);
  ClickTool(1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].text.StartsWith(L"设置有误：")) << messages_[0].text;
  EXPECT_NE(messages_[0].text.Find(L"xinglan.ini 中 [network] 的 fetch_ahead 应为 1 到 16"),
            wxNOT_FOUND)
      << messages_[0].text;
  EXPECT_TRUE(messages_[0].text.EndsWith(L"任务不能开始")) << messages_[0].text;
  EXPECT_EQ(BoxText(), before);
  EXPECT_TRUE(server_.Published().empty());

  ASSERT_TRUE(WriteWholeFile(state_->SettingsPath(), {"[network]\r\nfetch_ahead=2\r\n"}));
  ClickTool(1);
  EXPECT_EQ(server_.Published().size(), 2u);
  EXPECT_EQ(state_->settings.fetchAhead, 2);
}

TEST_F(TaskRunTest, StartUpTakesWhatTheJournalKnowsAndShowsZeroBytesAsBlanks) {
  WriteRunLog(std::string("a\0b\r\n", 5));
  std::filesystem::create_directories(dir_ / "User");
  // An earlier run ended after posting article 1 and during the POST of article 2.
  const std::string a1 = Article(1), a2 = Article(2);
  auto rec = [](char kind, const std::string& a) {
    return std::string(1, kind) + " " + std::to_string(a.size()) + " " + a + "\n";
  };
  ASSERT_TRUE(WriteWholeFile(GbkName(dir_ / "User" / "publish.journal"),
                             {rec('U', a1) + rec('P', a1) + rec('U', a2)}));
  OpenWithTask(DemoTask());
  const std::string published1 = "采集页面地址： " + a1 + "采集并发布成功\r\n";
  EXPECT_EQ(BoxText(), "a b\r\n" + published1);
  EXPECT_EQ(ReadRunLog(), std::string("a\0b\r\n", 5) + published1);
  FocusRow(1);
  ClickTool(1);
  EXPECT_TRUE(server_.Published().empty());
  EXPECT_NE(BoxText().find("发布结果未知，未重复发布：" + a2 + "\r\n"), std::string::npos)
      << BoxText();
  EXPECT_TRUE(messages_.empty());
}

// Closing while the publish request hangs: the process is ended from the
// close handler itself, at once, with the log file holding every line
// completed so far; the request is not waited for.
TEST_F(TaskRunTest, ClosingDuringARequestEndsAtOnceWithTheLogSaved) {
  TaskRecord task = DemoTask();
  task.zjposturl = server_.Base() + "/hang";
  OpenWithTask(task);
  FocusRow(1);
  std::string logAtEnd;
  std::string boxAtEnd;
  std::chrono::steady_clock::duration closeTook{};
  window_->endProcess = [&] {
    ++endProcessCalls_;
    logAtEnd = ReadRunLog();
    boxAtEnd = BoxText();
    server_.Release();  // lets the test's run finish instead of the process
  };
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (endProcessCalls_ == 0 && BoxText().ends_with("发布内容中  \r\n")) {
      const auto start = std::chrono::steady_clock::now();
      window_->Close();
      closeTook = std::chrono::steady_clock::now() - start;
    }
  });
  timer.Start(20);
  ClickTool(1);
  timer.Stop();
  window_ = nullptr;  // destroyed by the run's end
  ASSERT_EQ(endProcessCalls_, 1);
  EXPECT_LT(closeTook, std::chrono::seconds(1));
  EXPECT_EQ(logAtEnd, Head(taskId_) + "采集页面地址 " + Article(1) + "\r\n发布内容中  \r\n");
  EXPECT_EQ(logAtEnd, boxAtEnd);
}

// What the progress page shows, not only what the box holds: with the page
// on screen during a real run, the pixels after each incremental paint equal
// those of a full redraw, and after the run also those after switching pages
// away and back.
TEST_F(TaskRunTest, ProgressPageDrawsExactlyTheTextDuringAndAfterARun) {
  std::string history;
  for (int i = 0; i < 40; ++i) history += "旧的记录 " + std::to_string(i) + "\r\n";
  WriteRunLog(history);
  // Requests that take a while, so the run lasts long enough for the page
  // to be looked at between its lines.
  server_.SetAnswerTime(std::chrono::milliseconds(60));
  TaskRecord task = DemoTask();
  OpenWithTask(task);
  window_->Raise();
  window_->高级选择夹1->SetSelection(1);
  LogView* box = window_->编辑框1;
  window_->超级列表框1->SetFocus();  // no blinking caret in the captures
  ASSERT_TRUE(PumpUntil([&] { return box->IsShownOnScreen(); }));
  Pump(200);
  if (CaptureShown(box).empty()) GTEST_SKIP() << "the screen cannot be read back";

  int compared = 0;
  int differing = 0;
  std::size_t lastLength = 0;
  const auto check = [&](const char* when) {
    PaintPending(box);
    const std::string shown = CaptureShown(box);
    box->Refresh();
    PaintPending(box);
    const std::string redrawn = CaptureShown(box);
    ++compared;
    if (DifferingPixels(shown, redrawn) > 0) {
      ++differing;
      SaveCapture(box, shown, "/tmp/xl_progress_shown.png");
      SaveCapture(box, redrawn, "/tmp/xl_progress_redrawn.png");
      ADD_FAILURE() << when
                    << ": drawn text differs from a full redraw (see /tmp/xl_progress_*.png)";
    }
  };
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    const std::size_t length = static_cast<std::size_t>(box->GetLength());
    if (length != lastLength && differing == 0) {
      lastLength = length;
      check("during the run");
    }
  });
  timer.Start(15);
  FocusRow(1);
  ClickTool(1);
  timer.Stop();
  EXPECT_GE(compared, 3);
  EXPECT_TRUE(box->ShowsEnd());  // followed the run to its last line

  Pump(100);
  check("after the run");
  const std::string before = CaptureShown(box);
  window_->高级选择夹1->SetSelection(0);
  Pump(100);
  window_->高级选择夹1->SetSelection(1);
  ASSERT_TRUE(PumpUntil([&] { return box->IsShownOnScreen(); }));
  window_->超级列表框1->SetFocus();
  Pump(150);
  const std::string after = CaptureShown(box);
  if (DifferingPixels(after, before) > 0) {
    SaveCapture(box, before, "/tmp/xl_progress_before.png");
    SaveCapture(box, after, "/tmp/xl_progress_after.png");
    ADD_FAILURE() << "switching pages draws something else (see /tmp/xl_progress_*.png)";
  }
  EXPECT_TRUE(box->GetValue().EndsWith(L"任务完成\r\n"));
}

// "返回文本" shows the values as the user reads them, also those converted
// for a UTF-8 back end; what is sent stays UTF-8.
TEST_F(TaskRunTest, ReturnedTextShowsReadableValuesForAUtf8BackEnd) {
  OpenWithTask(DemoTask());
  FocusRow(1);
  ClickTool(1);
  const Text returned = window_->编辑框7->Gbk();
  EXPECT_NE(returned.find("[标签:标题]内容处理后： 标题1\r\n"), Text::npos) << returned;
  EXPECT_NE(returned.find("标题： 标题2\r\n"), Text::npos);
  ASSERT_EQ(server_.Published().size(), 2u);
  EXPECT_EQ(server_.Published()[0], "title=%E6%A0%87%E9%A2%981");
}

// Why a list page gave no address shows in "返回文本"; the progress lines
// stay as they are.
TEST_F(TaskRunTest, WhyAListPageGaveNothingShowsInTheReturnedText) {
  TaskRecord task = DemoTask();
  task.zjUrl = server_.Base() + "/no-such-list";
  OpenWithTask(task);
  FocusRow(1);
  ClickTool(1);
  const Text returned = window_->编辑框7->Gbk();
  EXPECT_NE(
      returned.find("列表页没有采集到地址（HTTP 404）：" + server_.Base() + "/no-such-list\r\n"),
      Text::npos)
      << returned;
  EXPECT_NE(BoxText().find("采集到 0 个地址  \r\n任务完成\r\n"), Text::npos) << BoxText();
  EXPECT_EQ(BoxText().find("列表页没有采集到地址"), Text::npos);
}

// "删除任务" after a run (current task id "-1") deletes the selected row's
// task; with no row selected it deletes nothing and reports no success.
TEST_F(TaskRunTest, DeleteAfterARunTakesTheSelectedRow) {
  OpenWithTask(DemoTask());
  FocusRow(1);
  ClickTool(1);
  ASSERT_EQ(state_->currentTaskId, "-1");
  ASSERT_EQ(window_->SelectedRow(), 1);
  ClickTool(5);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"删除数据成功");
  EXPECT_EQ(ListColumn(1), (std::vector<wxString>{L"其他"}));
  EXPECT_TRUE(state_->store.QueryTags(TagsOfTask(taskId_)).empty());

  ASSERT_EQ(window_->SelectedRow(), -1);  // reloaded
  ClickTool(5);
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1].text, L"请您选择任务后再删除");
  EXPECT_EQ(window_->超级列表框1->GetItemCount(), 1);
}

// A message box shown during a run (a second "开始任务" while the login
// hangs) is drawn at once, with the program's Chinese stock button.
TEST_F(TaskRunTest, MessageDuringARunIsDrawnAtOnce) {
  WriteDefaultBranding();
  CreateDatabase();
  taskId_ = AddTaskRow(DemoTask("/hang"), {TitleTag()});
  window_ = OpenMainWindow(*state_, DefaultMessageSeam(), MainWindow::Options{false});
  ASSERT_NE(window_, nullptr);
  window_->endProcess = [this] { ++endProcessCalls_; };
  window_->WaitForRunLog();
  Pump(50);
  FocusRow(0);

  bool checked = false;
  wxString buttonLabel;
  std::string failure;
  wxTimer closer;
  std::chrono::steady_clock::time_point shownAt{};
  closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    wxGenericMessageDialog* dialog = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
      if (auto* d = dynamic_cast<wxGenericMessageDialog*>(w); d && d->IsShownOnScreen()) dialog = d;
    }
    if (!dialog) return;
    if (shownAt == std::chrono::steady_clock::time_point{}) {
      shownAt = std::chrono::steady_clock::now();
      return;
    }
    // Give the toolkit a quarter second; a box still unpainted then is the fault.
    if (std::chrono::steady_clock::now() - shownAt < std::chrono::milliseconds(250)) return;
    const std::string shown = CaptureShown(dialog);
    dialog->Refresh();
    PaintPending(dialog);
    const std::string redrawn = CaptureShown(dialog);
    if (shown.empty()) {
      failure = "no capture";
    } else if (DifferingPixels(shown, redrawn) > 0) {
      SaveCapture(dialog, shown, "/tmp/xl_message_shown.png");
      failure = "the message box was not drawn within 250 ms (see /tmp/xl_message_shown.png)";
    }
    for (wxWindow* child : dialog->GetChildren()) {
      if (child->GetId() == wxID_OK) buttonLabel = DrawnButtonLabel(child);
    }
    checked = true;
    dialog->EndModal(wxID_OK);
  });
  closer.Start(20);
  wxTimer starter;
  starter.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    wxQueueEvent(window_->工具条1, new wxCommandEvent(wxEVT_TOOL, MainWindow::kToolBase + 1));
  });
  starter.StartOnce(300);
  wxTimer stopper;
  stopper.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (checked) {
      state_->stopFlag = 1;
      server_.Release();
    }
  });
  stopper.Start(50);
  ClickTool(1);
  closer.Stop();
  stopper.Stop();
  ASSERT_TRUE(checked);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(buttonLabel, L"确定");
}

}  // namespace
}  // namespace xl::testing
