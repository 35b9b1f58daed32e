// "开始任务" hosted in the window: a demo task against a local back end, the
// progress box, the run log, stop and refusal while the run waits.
#include <httplib.h>
#include <sys/stat.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/wx_text.hpp"
#include "app_fixture.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl::testing {
namespace {

// The publishing back end and the source site in one loopback server.
class DemoServer {
 public:
  DemoServer() {
    server_.Post("/login", [](const httplib::Request&, httplib::Response& res) {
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
    server_.Get(R"(/a/(\d+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(
          std::string(reinterpret_cast<const char*>(u8"<h1>标题")) + req.matches[1].str() + "</h1>",
          "text/html; charset=utf-8");
    });
    server_.Post("/publish", [this](const httplib::Request& req, httplib::Response& res) {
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
  window_->编辑框1->Clear();
  window_->编辑框1->WriteText(L"用户笔记 \U0001F600\r\n");
  window_->SyncProgressFromBox();
  EXPECT_EQ(state_->log.WholeText(), "用户笔记 &#128512;\r\n");
  EXPECT_FALSE(state_->log.IsPublished(Article(1)));
  ClickTool(1);
  EXPECT_EQ(server_.Published().size(), 4u);
  const std::string expected = "用户笔记 &#128512;\r\n" + Head(taskId_) + PublishedLines(1) +
                               PublishedLines(2) + "任务完成\r\n";
  EXPECT_EQ(BoxText(), expected);
  EXPECT_EQ(ReadRunLog(), expected);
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
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ++ticks;
    if (ticks == 3) {
      wxQueueEvent(window_->工具条1, new wxCommandEvent(wxEVT_TOOL, MainWindow::kToolBase + 2));
    } else if (ticks == 5) {
      stopSeenRunning = window_->Runner().Running() && state_->stopFlag == 1;
      wxQueueEvent(window_->工具条1, new wxCommandEvent(wxEVT_TOOL, MainWindow::kToolBase + 1));
    } else if (ticks == 7) {
      window_->编辑框6->AppendText("typed");
    } else if (ticks == 9) {
      window_->编辑框1->AppendText("note\r\n");  // the user, in the progress box
    }
  });
  timer.Start(50);
  ClickTool(1);
  timer.Stop();

  EXPECT_GE(ticks, 50);  // about 10 s of waiting, events handled all along
  EXPECT_TRUE(stopSeenRunning);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"任务正在运行中，请先停止任务");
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
    ClickTool(1);
    window_ = nullptr;  // destroyed by the run's end
    EXPECT_FALSE(shownAfterClose);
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

}  // namespace
}  // namespace xl::testing
