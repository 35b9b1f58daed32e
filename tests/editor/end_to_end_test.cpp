// The real window program in the test's X server: a fresh run directory, the
// demo site as source and back end, and a task made from nothing in the
// editor through its widgets (the program's test script), saved, then run
// from the toolbar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "editor_fixture.hpp"
#include "program_support.hpp"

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

std::string U8(const char8_t* text) {
  return reinterpret_cast<const char*>(text);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// "添加任务", every page filled, three tags (the third a fixed custom text),
// "确定", then the new task started from the toolbar.
const char8_t kScript[] =
    u8R"(wait 800
tool 3
wait 1000
set 编辑框1 编辑器演示
set 编辑框5 BASE/list/（**）.html
set 编辑框6 1
set 编辑框7 3
click 按钮1
set 编辑框3 <a class="art" href="
set 编辑框4 "
set 编辑框15 BASE
page 2
set 编辑框17 BASE/admin/publish
set 编辑框18 title=[标签:标题]&content=[标签:内容]&source=[标签:来源]
set 组合框2 utf-8
set 编辑框32 0
set 编辑框30 发布成功
set 编辑框29 BASE/admin/login
set 编辑框27 user=demo&password=demo123
set 编辑框31 登录成功
page 5
set 编辑框34 <script[^>]*>.*?</script>\n<!--.*?-->
page 1
set 编辑框14 标题
set 编辑框10 <h1 id="title">
set 编辑框11 </h1>
click 按钮2
set 编辑框14 内容
set 编辑框10 <div id="content">
set 编辑框11 </div>
click 按钮2
set 编辑框14 来源
set 选择框1 1
click 按钮2
wait 300
tagrow 2
click 按钮9
set 单选框1 1
set 编辑框19 星澜演示新闻网
click 按钮10
wait 300
click 按钮5
wait 800
row 0
tool 1
)";

TEST(EditorEndToEnd, TaskMadeInTheEditorPublishesTheDemoArticles) {
  const fs::path dir = fs::temp_directory_path() / ("xl_editor_e2e_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path run = dir / "run";
  const std::string log = (dir / "out.txt").string();
  fs::create_directories(dir);
  ASSERT_EQ(RunProgram({kBin + "xinglan-cli", "init", run.string()}, log), 0) << ReadFile(log);

  const DemoSiteProcess demo = StartDemoSite(kBin, dir);
  const pid_t site = demo.pid;
  ASSERT_GT(site, 0);
  ASSERT_GT(demo.port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(demo.port);
  const fs::path script = dir / "script.txt";
  std::ofstream(script, std::ios::binary) << Replace(U8(kScript), "BASE", base);

  setenv("XINGLAN_TEST_SCRIPT", script.c_str(), 1);
  pid_t app = Spawn({kBin + "xinglan", "--dir", run.string()}, (dir / "app.txt").string());
  unsetenv("XINGLAN_TEST_SCRIPT");
  ASSERT_GT(app, 0);

  const fs::path runLog = run / fs::path(u8"日志.log");
  // "任务完成\r\n" in GBK ends the run's lines.
  const std::string finished = "\xC8\xCE\xCE\xF1\xCD\xEA\xB3\xC9\r\n";
  const bool done = Eventually(
      [&] {
        const std::string text = ReadFile(runLog);
        return text.size() >= finished.size() &&
               text.compare(text.size() - finished.size(), finished.size(), finished) == 0;
      },
      90000);
  httplib::Client client("127.0.0.1", demo.port);
  auto published = client.Get("/admin/published.json");
  Stop(app);
  Stop(site);
  const std::string output = ReadFile(dir / "app.txt");
  ASSERT_TRUE(done) << "see " << dir << "\n" << output;

  // The editor's messages, as the program printed them.
  const std::string added = U8(u8"信息：|添加成功\n");
  int adds = 0;
  for (auto at = output.find(added); at != std::string::npos; at = output.find(added, at + 1)) {
    ++adds;
  }
  EXPECT_EQ(adds, 3) << output;
  EXPECT_NE(output.find(U8(u8"信息：|更新标签成功！ 来源\n")), std::string::npos) << output;
  EXPECT_NE(output.find(U8(u8"信息：|更新任务成功！ 编辑器演示\n")), std::string::npos) << output;

  ASSERT_TRUE(published && published->status == 200);
  const auto articles = nlohmann::json::parse(published->body);
  ASSERT_TRUE(articles.is_array());
  EXPECT_GT(articles.size(), 0u) << ReadFile(runLog);
  for (const auto& article : articles) {
    EXPECT_FALSE(article.value("title", "").empty()) << article.dump();
    EXPECT_FALSE(article.value("content", "").empty()) << article.dump();
    EXPECT_EQ(article.value("source", ""), U8(u8"星澜演示新闻网")) << article.dump();
  }
  fs::remove_all(dir);
}

// A task imported with "\n" line breaks in its markers, against a site that
// serves "\n" pages. In the window: 修改任务, a click on its tag 内容, 取消;
// then 添加任务 with no tag chosen: 修改标签 and the custom-text group's 确定
// write nothing; then 修改任务 and 确定 with nothing touched. The task and its
// tags come out byte for byte, and a run cuts the pages with both the "\n"
// markers and a tag typed with "\r\n".
const char8_t kUntouchedScript[] =
    u8R"(wait 800
row 0
tool 4
wait 1000
tagrow 0
click 按钮6
wait 500
tool 3
wait 1000
page 1
set 编辑框14 来源
click 按钮3
wait 200
click 按钮9
set 单选框3 1
click 按钮10
wait 200
click 按钮6
wait 500
row 0
tool 4
wait 1000
click 按钮5
wait 800
)";

TEST(EditorEndToEnd, WindowWritesOnlyWhatTheUserChanged) {
  const fs::path dir = fs::temp_directory_path() / ("xl_editor_e2e_lf_" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path run = dir / "run";
  const std::string log = (dir / "out.txt").string();
  fs::create_directories(dir);
  ASSERT_EQ(RunProgram({kBin + "xinglan-cli", "init", run.string()}, log), 0) << ReadFile(log);

  // A site whose pages break lines with "\n" alone.
  xl::testing::LocalServer server;
  httplib::Server& site = server.Server();
  site.Get("/list.html", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("<ul>\n<li>\n<a href=\"/a/1.html\">1</a>\n<li>\n<a href=\"/a/2.html\">2</a>\n",
                  "text/html");
  });
  site.Get(R"(/a/(\d)\.html)", [](const httplib::Request& q, httplib::Response& r) {
    const std::string n = q.matches[1];
    r.set_content("<h1>\ntitle" + n + "\n</h1>\n<div>\n<p>body" + n + "</p>\n</div>\n",
                  "text/html");
  });
  server.Start();
  const std::string base = server.Url("");

  nlohmann::json file =
      nlohmann::json::parse(ReadFile(fs::path(XL_SOURCE_DIR) / "tools/demo/demo-task.json"));
  nlohmann::json& task = file["task"];
  task["zjName"] = U8(u8"换行任务");
  task["zjUrl"] = base + "/list.html";
  task["zjUrlStart"] = "<li>\n<a href=\"";
  task["zjUrlEnd"] = "\"";
  task["zjprefix"] = base;
  task["zjpost"] = U8(u8"c=[标签:内容]&t=[标签:标题]");
  task["zjcharsetB"] = "gb2312";
  task["zjHTML"] = "";
  task["zjkeywords"] = "";
  nlohmann::json content = file["tags"][0];
  content["zjbName"] = U8(u8"内容");
  content["zjbStartStr"] = "<div>\n<p>";
  content["zjbEndStr"] = "</p>\n</div>";
  nlohmann::json title = file["tags"][0];
  title["zjbName"] = U8(u8"标题");
  title["zjbStartStr"] = "<h1>\r\n";  // as typed in the editor
  title["zjbEndStr"] = "\r\n</h1>";
  file["tags"] = nlohmann::json::array({content, title});
  const fs::path taskFile = dir / "task.json";
  std::ofstream(taskFile, std::ios::binary) << file.dump();
  ASSERT_EQ(
      RunProgram({kBin + "xinglan-cli", "--dir", run.string(), "import", taskFile.string()}, log),
      0)
      << ReadFile(log);
  ASSERT_EQ(
      RunProgram({kBin + "xinglan-cli", "--dir", run.string(), "export", "1", "--with-passwords"},
                 log),
      0);
  const nlohmann::json before = nlohmann::json::parse(ReadFile(log));

  const fs::path script = dir / "script.txt";
  std::ofstream(script, std::ios::binary) << U8(kUntouchedScript);
  setenv("XINGLAN_TEST_SCRIPT", script.c_str(), 1);
  const std::string appOut = (dir / "app.txt").string();
  pid_t app = Spawn({kBin + "xinglan", "--dir", run.string()}, appOut);
  unsetenv("XINGLAN_TEST_SCRIPT");
  ASSERT_GT(app, 0);
  const std::string saved = U8(u8"信息：|更新任务成功！ 换行任务\n");
  const bool done =
      Eventually([&] { return ReadFile(appOut).find(saved) != std::string::npos; }, 60000);
  Stop(app);
  const std::string output = ReadFile(appOut);

  ASSERT_EQ(
      RunProgram({kBin + "xinglan-cli", "--dir", run.string(), "export", "1", "--with-passwords"},
                 log),
      0);
  const nlohmann::json after = nlohmann::json::parse(ReadFile(log));
  ASSERT_EQ(
      RunProgram({kBin + "xinglan-cli", "--dir", run.string(), "run", "1", "--dry-run", "--full"},
                 log),
      0);
  const std::string dryRun = ReadFile(log);

  ASSERT_TRUE(done) << output;
  const std::string refused = U8(u8"信息：|更新标签失败\n");
  const auto first = output.find(refused);
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_NE(output.find(refused, first + 1), std::string::npos) << output;  // the group's 确定
  EXPECT_EQ(output.find(U8(u8"更新标签成功")), std::string::npos) << output;
  EXPECT_EQ(after, before);
  EXPECT_EQ(after["task"]["zjUrlStart"], "<li>\n<a href=\"");

  EXPECT_NE(dryRun.find(U8(u8"采集到 2 个地址")), std::string::npos) << dryRun;
  EXPECT_NE(dryRun.find("c=body1&t=title1"), std::string::npos) << dryRun;
  EXPECT_NE(dryRun.find("c=body2&t=title2"), std::string::npos) << dryRun;
  fs::remove_all(dir);
}

}  // namespace
