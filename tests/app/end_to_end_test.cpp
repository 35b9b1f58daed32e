// The real program under the test's X server: a run directory made by
// xinglan-cli, the demo site as source and back end, and "开始任务" clicked
// with xdotool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_support.hpp"
#include "unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using xl::testing::DemoSiteProcess;
using xl::testing::Eventually;
using xl::testing::ReadFile;
using xl::testing::RunProgram;
using xl::testing::Spawn;
using xl::testing::StartDemoSite;
using xl::testing::Stop;

const std::string kBin = std::string(XL_BINARY_DIR) + "/bin/";

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

int Count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(EndToEnd, DemoTaskStartedFromTheToolbar) {
  if (Output("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  const fs::path dir = fs::temp_directory_path() / ("xl_e2e_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path run = dir / "run";
  const std::string log = (dir / "out.txt").string();
  fs::create_directories(dir);

  ASSERT_EQ(RunProgram({kBin + "xinglan-cli", "init", run.string()}, log), 0) << ReadFile(log);
  const DemoSiteProcess demo = StartDemoSite(kBin, dir);
  const pid_t site = demo.pid;
  ASSERT_GT(site, 0);
  ASSERT_GT(demo.port, 0);
  const int port = demo.port;

  // The demo task, pointed at this test's demo site.
  std::string task = ReadFile(fs::path(XL_SOURCE_DIR) / "tools/demo/demo-task.json");
  for (auto at = task.find("127.0.0.1:18080"); at != std::string::npos;
       at = task.find("127.0.0.1:18080", at)) {
    task.replace(at, 15, "127.0.0.1:" + std::to_string(port));
  }
  std::ofstream(dir / "task.json", std::ios::binary) << task;
  ASSERT_EQ(RunProgram({kBin + "xinglan-cli", "--dir", run.string(), "import",
                        (dir / "task.json").string()},
                       log),
            0)
      << ReadFile(log);

  pid_t app = Spawn({kBin + "xinglan", "--dir", run.string()}, (dir / "app.txt").string());
  ASSERT_GT(app, 0);
  // The main window by its caption (the notice window shares the class).
  const std::string findMain =
      std::string(
          "for w in $(xdotool search --onlyvisible --class xinglan 2>/dev/null); do "
          "[ \"$(xdotool getwindowname $w)\" = '") +
      reinterpret_cast<const char*>(u8"星澜采集器") + "' ] && echo $w; done | head -1";
  std::string window;
  ASSERT_TRUE(Eventually(
      [&] {
        window = Output(findMain);
        return !window.empty();
      },
      10000));
  window.erase(window.find_last_not_of("\n") + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The window owns the run directory for its lifetime: a runner is turned
  // away with the holder named.
  const std::string refused = (dir / "refused.txt").string();
  EXPECT_EQ(RunProgram({kBin + "xinglan-cli", "--dir", run.string(), "run", "1"}, refused), 5);
  EXPECT_NE(ReadFile(refused).find(
                std::string(reinterpret_cast<const char*>(u8"星澜采集器窗口程序（进程号 ")) +
                std::to_string(app)),
            std::string::npos)
      << ReadFile(refused);

  // The first row of the task list, then the toolbar's "开始任务".
  const std::string click = "xdotool mousemove --window " + window + " ";
  ASSERT_EQ(std::system((click + "60 117 click 1").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(std::system((click + "60 28 click 1").c_str()), 0);

  const fs::path runLog = run / fs::path(u8"日志.log");
  // "任务完成\r\n" in GBK ends the run's lines.
  const std::string finished = "\xC8\xCE\xCE\xF1\xCD\xEA\xB3\xC9\r\n";
  const bool done = Eventually(
      [&] {
        const std::string text = ReadFile(runLog);
        return text.size() >= finished.size() &&
               text.compare(text.size() - finished.size(), finished.size(), finished) == 0;
      },
      60000);

  if (!done) {
    // Kept for a look: the screen, the window program's output, the files.
    std::system(("import -window root " + (dir / "screen.png").string()).c_str());
  }
  httplib::Client client("127.0.0.1", port);
  auto published = client.Get("/admin/published.json");
  Stop(app);
  Stop(site);
  ASSERT_TRUE(done) << "see " << dir << "\n" << ReadFile(dir / "app.txt");

  const std::string text = ReadFile(runLog);
  // "开始采集  1\r\n正在登陆后台\r\n登陆成功\r\n" in GBK.
  const std::string head =
      "\xBF\xAA\xCA\xBC\xB2\xC9\xBC\xAF  1\r\n\xD5\xFD\xD4\xDA\xB5\xC7\xC2\xBD\xBA\xF3\xCC\xA8\r\n"
      "\xB5\xC7\xC2\xBD\xB3\xC9\xB9\xA6\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // "采集并发布成功" in GBK: one published line per article the back end took.
  const int lines = Count(text, "\xB2\xC9\xBC\xAF\xB2\xA2\xB7\xA2\xB2\xBC\xB3\xC9\xB9\xA6\r\n");
  ASSERT_TRUE(published && published->status == 200);
  const auto articles = nlohmann::json::parse(published->body);
  ASSERT_TRUE(articles.is_array());
  EXPECT_GT(lines, 0);
  EXPECT_EQ(static_cast<int>(articles.size()), lines);
  for (const auto& article : articles) {
    EXPECT_FALSE(article.value("title", "").empty()) << article.dump();
  }
  fs::remove_all(dir);
}

// The window, started by a user who may write the run log but not read it
// (as root too: the program runs as an unprivileged user). The journal holds
// an article published by a run that was killed before its log line, so
// reconciling would write into the log: nothing may be written over a history
// that was not read, and no run may start.
TEST(EndToEnd, AnUnreadableLogIsNeitherWrittenNorRun) {
  const fs::path dir = fs::temp_directory_path() / ("xl_e2e_unread_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path run = dir / "run";
  const std::string out = (dir / "out.txt").string();
  fs::create_directories(dir);
  ASSERT_EQ(RunProgram({kBin + "xinglan-cli", "init", run.string()}, out), 0) << ReadFile(out);
  std::string task = ReadFile(fs::path(XL_SOURCE_DIR) / "tools/demo/demo-task.json");
  for (auto at = task.find("127.0.0.1:18080"); at != std::string::npos;
       at = task.find("127.0.0.1:18080", at)) {
    task.replace(at, 15, "127.0.0.1:9");  // nothing listens: a run would only fail
  }
  std::ofstream(dir / "task.json", std::ios::binary) << task;
  ASSERT_EQ(RunProgram({kBin + "xinglan-cli", "--dir", run.string(), "import",
                        (dir / "task.json").string()},
                       out),
            0)
      << ReadFile(out);

  // "采集页面地址： " ... "采集并发布成功\r\n" in GBK.
  const std::string head = "\xB2\xC9\xBC\xAF\xD2\xB3\xC3\xE6\xB5\xD8\xD6\xB7\xA3\xBA ";
  const std::string tail = "\xB2\xC9\xBC\xAF\xB2\xA2\xB7\xA2\xB2\xBC\xB3\xC9\xB9\xA6\r\n";
  std::string history;
  for (int i = 0; i < 300; ++i) {
    history += head + "http://127.0.0.1:9/news/" + std::to_string(i) + ".html" + tail;
  }
  const fs::path runLog = run / fs::path(u8"日志.log");
  const fs::path journal = run / "User" / "publish.journal";
  std::ofstream(runLog, std::ios::binary) << history;
  const std::string killed = "http://127.0.0.1:9/news/300.html";
  const std::string journalBytes = "P " + std::to_string(killed.size()) + " " + killed + "\n";
  std::ofstream(journal, std::ios::binary) << journalBytes;
  ASSERT_EQ(::chmod(runLog.c_str(), 0200), 0);
  const fs::path script = dir / "script.txt";
  std::ofstream(script, std::ios::binary) << "wait 1500\nrow 0\ntool 1\nwait 500\nquit\n";
  xl::testing::HandToUnprivileged(dir);

  const xl::testing::ChildOutcome app = xl::testing::RunProgramUnprivileged(
      {kBin + "xinglan", "--dir", run.string()},
      {"XINGLAN_TEST_SCRIPT=" + script.string(), "HOME=" + dir.string()});
  EXPECT_EQ(app.code, 0) << app.output;
  // At start and at "开始任务": the log cannot be read, so no task starts.
  EXPECT_EQ(Count(app.output, reinterpret_cast<const char*>(u8"运行记录无法读取，任务不能开始：")),
            2)
      << app.output;
  EXPECT_NE(app.output.find(reinterpret_cast<const char*>(u8"日志.log：无法读取")),
            std::string::npos)
      << app.output;
  EXPECT_EQ(app.output.find(reinterpret_cast<const char*>(u8"没有写入权限")), std::string::npos)
      << app.output;
  ASSERT_EQ(::chmod(runLog.c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(runLog), history);
  EXPECT_EQ(ReadFile(journal), journalBytes);
  fs::remove_all(dir);
}

}  // namespace
