// xinglan-cli init, tasks and run against the real demo site.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "cli_support.hpp"
#include "store/branding.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"

namespace xl::test {
namespace {

// Splits on LF. A trailing LF adds no empty last element: "a\n\nb\n" gives {"a", "", "b"}, and ""
// gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The terminal's UTF-8 lines as the GBK text the progress log holds.
std::string AsLogText(const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    // Each LF becomes CR LF, so "a\nb\n" turns into "a\r\nb\r\n". This is done on the UTF-8 text
    // before conversion, which is safe because the byte 0x0A never occurs inside a UTF-8 multibyte
    // sequence.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return Utf8ToGbkText(crlf);
}

// Returns the first article whose title matches, or nullptr. An article with no title counts as
// "". The pointer points into published and is valid only while it lives.
const nlohmann::json* FindByTitle(const nlohmann::json& published, const std::string& title) {
  for (const auto& article : published) {
    if (article.value("title", "") == title) return &article;
  }
  return nullptr;
}

TEST(CliInit, CreatesAFreshInstallationAndNeverTouchesAnExistingDatabase) {
  TempDir parent;
  // A name with non-ASCII letters and a space checks how paths are written into the branding
  // addresses.
  fs::path dir = parent / U8(u8"星澜 运行目录");
  Result init = RunCli({"init", dir.string()});
  ASSERT_EQ(init.code, 0) << init.err;

  EXPECT_TRUE(fs::exists(dir / "User" / "MDB.mdb"));
  EXPECT_EQ(ReadFileBytes(dir / "home.html"),
            ReadFileBytes(fs::path(XL_SOURCE_DIR) / "assets/home.html"));
  EXPECT_EQ(ReadFileBytes(dir / "notice.html"),
            ReadFileBytes(fs::path(XL_SOURCE_DIR) / "assets/notice.html"));
  EXPECT_EQ(ReadFileBytes(dir / "filter-help.html"),
            ReadFileBytes(fs::path(XL_SOURCE_DIR) / "assets/filter-help.html"));
  auto branding = ReadBrandingRecord(GbkName(dir / "OEM.edb"));
  ASSERT_TRUE(branding.has_value());
  EXPECT_EQ(branding->caption, "星澜采集器");
  EXPECT_EQ(branding->logo, ReadFileBytes(fs::path(XL_SOURCE_DIR) / "assets/logo.png"));
  // Addresses are plain ASCII file URLs of the pages, whatever the directory is called.
  std::string encodedDir = "/%E6%98%9F%E6%BE%9C%20%E8%BF%90%E8%A1%8C%E7%9B%AE%E5%BD%95";
  EXPECT_EQ(branding->homePage, "file://" + parent.Path().string() + encodedDir + "/home.html");
  EXPECT_EQ(branding->noticePage, "file://" + parent.Path().string() + encodedDir + "/notice.html");

  // A fresh database has no tasks, so the listing is empty and succeeds.
  Result tasks = RunCli({"--dir", dir.string(), "tasks"});
  EXPECT_EQ(tasks.code, 0) << tasks.err;
  EXPECT_EQ(tasks.out, "");

  // Taking a snapshot of the database and overwriting home.html lets the second init be checked to
  // have rewritten neither.
  std::string database = ReadFileBytes(dir / "User" / "MDB.mdb");
  WriteFileBytes(dir / "home.html", "mine");
  Result again = RunCli({"init", dir.string()});
  // Exit code 3 means the database already exists.
  EXPECT_EQ(again.code, 3);
  EXPECT_NE(again.err.find(U8(u8"数据库已存在")), std::string::npos) << again.err;
  EXPECT_EQ(ReadFileBytes(dir / "User" / "MDB.mdb"), database);
  EXPECT_EQ(ReadFileBytes(dir / "home.html"), "mine");
}

TEST(CliInit, WritesTheMissingFilesOfAnInstallationWithoutADatabase) {
  TempDir dir;
  // A page already in place is kept; init writes only the files that are missing.
  WriteFileBytes(dir / "home.html", "my own home page");
  Result init = RunCli({"init", dir.Path().string()});
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_EQ(ReadFileBytes(dir / "home.html"), "my own home page");
  EXPECT_TRUE(fs::exists(dir / "notice.html"));
  EXPECT_TRUE(fs::exists(dir / "OEM.edb"));
  EXPECT_TRUE(fs::exists(dir / "User" / "MDB.mdb"));
}

TEST(CliCommands, WithoutADatabaseSayConnectionFailedAndExit1) {
  TempDir dir;
  // The task file is well formed, so import fails at the database, as the other commands do.
  WriteFileBytes(dir / "task.json",
                 R"({"format":"xinglan-task","version":1,"task":{"zjName":"a"}})");
  const std::vector<std::vector<std::string>> commands = {
      {"tasks"}, {"run", "1"}, {"export", "1"}, {"import", (dir / "task.json").string()}};
  for (const auto& command : commands) {
    std::vector<std::string> args{"--dir", dir.Path().string()};
    args.insert(args.end(), command.begin(), command.end());
    Result result = RunCli(args);
    EXPECT_EQ(result.code, 1) << command[0];
    EXPECT_NE(result.err.find(U8(u8"连接数据库失败！")), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << command[0];
  }
  // A command that cannot reach the database never creates the progress log.
  EXPECT_FALSE(fs::exists(dir / U8(u8"日志.log")));
}

TEST(CliCommands, HelpListsTheExitCodesAndBadUsageExits2) {
  Result help = RunCli({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find(U8(u8"退出码")), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("130"), std::string::npos);
  EXPECT_EQ(RunCli({"frobnicate"}).code, 2);
  // run without a task id is bad usage too.
  EXPECT_EQ(RunCli({"run"}).code, 2);
}

TEST(CliRun, RunsTheDemoTaskAndASecondRunPublishesNothingAgain) {
  DemoSite site;
  RunDir run;
  std::string id = run.Import(DemoTask(site.Base()));
  Result tasks = run.Cli({"tasks"});
  // One line per task: the id, a TAB, the task name.
  EXPECT_EQ(tasks.out, id + "\t" + U8(u8"演示任务") + "\n");

  Result first = run.Cli({"run", id});
  ASSERT_EQ(first.code, 0) << first.err;
  std::vector<std::string> lines = Lines(first.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), U8(u8"开始采集  ") + id);
  EXPECT_EQ(lines.back(), U8(u8"任务完成"));
  EXPECT_EQ(Count(first.out, U8(u8"登陆成功\n")), 1);
  // Each of the three list pages gives three addresses, nine in all; article 1 appears twice, so
  // eight are published.
  EXPECT_EQ(Count(first.out, U8(u8"采集到 3 个地址  \n")), 3);
  // Article 1 stands on pages 1 and 3: published once.
  EXPECT_EQ(Count(first.out, U8(u8"采集并发布成功\n")), 8);
  // The repeated article's page is fetched only once.
  EXPECT_EQ(Count(first.out, U8(u8"采集页面地址： ") + site.Base() + "/article/1.html"), 1);
  // The log holds exactly the progress text, in GBK with CR LF line ends.
  std::string log = ReadFileBytes(run.LogFile());
  EXPECT_EQ(log, AsLogText(first.out));
  // These narrow literals are compared with the GBK log, unlike the U8 strings, which are UTF-8.
  EXPECT_TRUE(log.starts_with("开始采集  " + id + "\r\n"));
  EXPECT_TRUE(log.ends_with("任务完成\r\n"));

  nlohmann::json published = site.Published();
  ASSERT_EQ(published.size(), 8u);
  // "&", "+", "=" and "%" in titles and bodies reach the back end intact;
  // script blocks and comments are removed, the keyword rule applied.
  const nlohmann::json* rd = FindByTitle(published, U8(u8"研发&测试：星澜软件园开放日"));
  ASSERT_NE(rd, nullptr);
  EXPECT_NE(rd->at("content").get<std::string>().find(U8(u8"研发&测试团队")), std::string::npos);
  EXPECT_NE(rd->at("content").get<std::string>().find(U8(u8"200+ 个")), std::string::npos);
  const nlohmann::json* fair = FindByTitle(published, U8(u8"星澜新区举办春季科技博览会"));
  ASSERT_NE(fair, nullptr);
  std::string content = fair->at("content");
  EXPECT_NE(content.find(U8(u8"“智能&绿色”")), std::string::npos) << content;
  EXPECT_NE(content.find(U8(u8"增长 35%，“科技+生活”")), std::string::npos) << content;
  EXPECT_EQ(fair->at("author"), U8(u8"李明"));
  const nlohmann::json* tips = FindByTitle(published, U8(u8"春季养生小贴士：早睡早起"));
  ASSERT_NE(tips, nullptr);
  EXPECT_NE(tips->at("content").get<std::string>().find(U8(u8"睡眠时间 = 7 到 8 小时")),
            std::string::npos);
  for (const auto& article : published) {
    std::string body = article.at("content");
    EXPECT_EQ(body.find("<script"), std::string::npos) << body;
    EXPECT_EQ(body.find("<!--"), std::string::npos) << body;
    EXPECT_EQ(article.at("source"), U8(u8"星澜演示新闻网"));
    // views is a string field; the published number must be three digits.
    int views = std::stoi(article.at("views").get<std::string>());
    EXPECT_GE(views, 100);
    EXPECT_LE(views, 999);
  }

  // A new process loads the log first, so nothing is collected again.
  Result second = run.Cli({"run", id});
  ASSERT_EQ(second.code, 0) << second.err;
  // No article page is fetched on the second run, but the list pages are still read.
  EXPECT_EQ(second.out.find(U8(u8"采集页面地址")), std::string::npos) << second.out;
  EXPECT_EQ(Count(second.out, U8(u8"采集到 3 个地址  \n")), 3);
  EXPECT_EQ(site.Published().size(), 8u);
  // The log is appended to, not rewritten.
  EXPECT_EQ(ReadFileBytes(run.LogFile()), log + AsLogText(second.out));
}

// A failed login or publish shows the back end's answer on standard error;
// -v shows every answer, and no tag value. Standard output keeps its lines,
// and a password in an address shows nowhere.
TEST(CliRun, TheBackEndsAnswerGoesToStandardError) {
  DemoSite site;
  RunDir run;
  const std::string base = site.Base();
  auto wrong = DemoTask(base);
  // A wrong password in the login post body makes the login fail.
  wrong["task"]["zjpostb"] = "user=demo&password=nope";
  wrong["task"]["zjloginstop"] = U8(u8"假");  // publishes after a failed login
  const std::string wrongId = run.Import(wrong);

  Result failed = run.Cli({"run", wrongId});
  ASSERT_EQ(failed.code, 0) << failed.err;
  EXPECT_EQ(Count(failed.err, U8(u8"返回内容：HTTP 200\n登录失败：用户名或密码错误\n")), 1)
      << failed.err;
  // Nine publish attempts, one per collected address, each rejected with 403.
  EXPECT_EQ(Count(failed.err, U8(u8"返回内容：HTTP 403\n请先登录后台\n")), 9) << failed.err;
  EXPECT_EQ(Count(failed.out, U8(u8"发布失败\n")), 9);
  // Back-end answers go only to stderr, never to stdout.
  EXPECT_EQ(failed.out.find(U8(u8"返回内容")), std::string::npos);
  // The log mirrors stdout alone, so nothing from stderr is logged.
  EXPECT_EQ(ReadFileBytes(run.LogFile()), AsLogText(failed.out));

  // The log is removed so the second task is not treated as already collected.
  fs::remove(run.LogFile());
  auto good = DemoTask(base);
  good["task"]["zjposturl"] = "http://admin:pw%40x@" + base.substr(7) + "/admin/publish";
  const std::string goodId = run.Import(good);
  Result verbose = run.Cli({"run", goodId, "-v"});
  ASSERT_EQ(verbose.code, 0) << verbose.err;
  EXPECT_EQ(Count(verbose.err, U8(u8"返回内容：HTTP 200\n登录成功\n")), 1) << verbose.err;
  EXPECT_EQ(Count(verbose.err, U8(u8"返回内容：HTTP 200\n发布成功\n")), 8) << verbose.err;
  for (const char8_t* value : {u8"新发布网址", u8"新发布数据", u8"内容处理后", u8"星澜新区举办"}) {
    EXPECT_EQ(verbose.out.find(U8(value)), std::string::npos) << verbose.out;
  }
  EXPECT_EQ(site.Published().size(), 8u);
  // The password text must appear in none of stdout, stderr or the log.
  for (const std::string& shown : {verbose.out, verbose.err, ReadFileBytes(run.LogFile())}) {
    EXPECT_EQ(shown.find("pw%40x"), std::string::npos) << shown;
  }
}

TEST(CliRun, RefusesATaskThatDoesNotExist) {
  RunDir run;
  Result result = run.Cli({"run", "42"});
  // Exit code 4 means the task does not exist; no output is written and no log is created.
  EXPECT_EQ(result.code, 4);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(run.LogFile()));
}

TEST(CliRun, CtrlCStopsAtTheNextStopTest) {
  DemoSite site;
  RunDir run;
  auto task = DemoTask(site.Base());
  task["task"]["zjtime"] = "30";  // a stop must also end the wait under way
  std::string id = run.Import(task);

  TempDir io;
  // Started as a Child rather than through RunCli, so the test can signal it while it runs.
  Child child({CliPath(), "--dir", run.Dir(), "run", id, "-v"}, io / "out", io / "err");
  // Signal only after the first article is published, so the stop lands between articles.
  ASSERT_TRUE(WaitForText(io / "out", U8(u8"采集并发布成功")));
  child.Signal(SIGINT);
  int code = child.Wait(20s);
  std::string out = ReadFileBytes(io / "out");
  std::string err = ReadFileBytes(io / "err");
  EXPECT_EQ(code, 0) << err;  // the run ended at its stop test
  EXPECT_NE(err.find(U8(u8"收到停止请求")), std::string::npos) << err;
  EXPECT_NE(err.find(U8(u8"任务已按停止请求结束")), std::string::npos) << err;

  // Exactly one article went out before the stop test ended the run.
  EXPECT_EQ(site.Published().size(), 1u);
  EXPECT_EQ(Count(out, U8(u8"采集页面地址 ")), 1) << out;
  EXPECT_EQ(Lines(out).back(), U8(u8"任务完成"));
  std::string log = ReadFileBytes(run.LogFile());
  EXPECT_TRUE(log.ends_with("任务完成\r\n"));
  EXPECT_EQ(Count(log, "采集并发布成功\r\n"), 1);
}

// -v says why a request got nothing, in Chinese with curl's words kept.
TEST(CliRun, VerboseSaysWhyARequestFailed) {
  DemoSite site;
  RunDir run;
  auto task = DemoTask(site.Base());
  // A loopback port with nothing listening, so the login request is refused.
  const std::string login = RefusedBase() + "/login.php";
  task["task"]["zjposta"] = login;
  // The run goes on after the failed login, so it completes and exits 0.
  task["task"]["zjloginstop"] = U8(u8"假");
  std::string id = run.Import(task);
  // The expected line is the URL, two spaces, then the reason with curl's own message in
  // parentheses.
  const std::string line =
      U8(u8"请求失败：") + login + "  " + U8(u8"连接被拒绝 (Couldn't connect to server)\n");
  Result verbose = run.Cli({"run", id, "-v"});
  ASSERT_EQ(verbose.code, 0) << verbose.err;
  EXPECT_EQ(Count(verbose.out, line), 1) << verbose.out;
  Result plain = run.Cli({"run", id});
  // Without -v the failure reason is not shown.
  EXPECT_EQ(Count(plain.out, U8(u8"请求失败：")), 0) << plain.out;
}

TEST(CliRun, LinesShowWhileARequestIsUnderWay) {
  // Output is written in batches; the lines just before a request that takes
  // long must not wait for its answer.
  DemoSite site;
  RunDir run;
  auto task = DemoTask(site.Base());
  // The list page is served under /slow/6000/, which delays the answer by six seconds.
  task["task"]["zjUrl"] = site.Base() + "/slow/6000/list/1.html";
  std::string id = run.Import(task);

  TempDir io;
  Child child({CliPath(), "--dir", run.Dir(), "run", id}, io / "out", io / "err");
  // Once the list's start line shows, the lines before it must already be in the file.
  ASSERT_TRUE(WaitForText(io / "out", U8(u8"开始采集列表地址  ")));
  const std::string early = ReadFileBytes(io / "out");
  EXPECT_NE(early.find(U8(u8"登陆成功\n")), std::string::npos) << early;
  EXPECT_EQ(early.find(U8(u8"采集到 ")), std::string::npos)
      << early;  // the list is still on its way

  // The wait allows plenty of time for the slow list page and the full run.
  ASSERT_EQ(child.Wait(60s), 0) << ReadFileBytes(io / "err");
  const std::string out = ReadFileBytes(io / "out");
  EXPECT_EQ(Lines(out).back(), U8(u8"任务完成"));
  EXPECT_EQ(AsLogText(out), ReadFileBytes(run.LogFile()));
}

TEST(CliRun, ASecondCtrlCEndsAtOnceWithTheLogAWholeTextAndOneRunnerAtATime) {
  DemoSite site;
  RunDir run;
  auto task = DemoTask(site.Base());
  // The login answers after 6 s; the run is inside that request when stopped.
  task["task"]["zjposta"] = site.Base() + "/slow/6000/admin/login";
  std::string id = run.Import(task);
  // A log left from an earlier run of task 7; it must survive unchanged.
  const std::string history =
      "开始采集  7\r\n采集页面地址： http://example.invalid/a.html采集并发布成功\r\n任务完成\r\n";
  WriteFileBytes(run.LogFile(), history);

  TempDir io;
  Child child({CliPath(), "--dir", run.Dir(), "run", id}, io / "out", io / "err");
  ASSERT_TRUE(WaitForText(io / "out", U8(u8"开始采集  ")));
  // Meanwhile a second runner in the same run directory is turned away.
  Result second = run.Cli({"run", id});
  EXPECT_EQ(second.code, 5);
  EXPECT_EQ(second.out, "");
  child.Signal(SIGINT);
  // Waiting for the first stop to be acknowledged makes the next SIGINT count as the second.
  ASSERT_TRUE(WaitForText(io / "err", U8(u8"收到停止请求")));
  child.Signal(SIGINT);
  int code = child.Wait(4s);  // well before the login answers
  // A second SIGINT ends the program at once with code 130.
  EXPECT_EQ(code, 130) << ReadFileBytes(io / "err");
  EXPECT_NE(ReadFileBytes(io / "err").find(U8(u8"立即退出")), std::string::npos);
  // Only the start line of the interrupted run is appended after the old history.
  EXPECT_EQ(ReadFileBytes(run.LogFile()), history + "开始采集  " + id + "\r\n");
  EXPECT_EQ(site.Published().size(), 0u);
}

TEST(CliRun, SigtermAndSighupStopLikeCtrlC) {
  // Each signal gets a fresh site and run directory, so the published count starts at zero.
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    DemoSite site;
    RunDir run;
    auto task = DemoTask(site.Base());
    task["task"]["zjtime"] = "30";
    std::string id = run.Import(task);
    TempDir io;
    Child child({CliPath(), "--dir", run.Dir(), "run", id}, io / "out", io / "err");
    ASSERT_TRUE(WaitForText(io / "out", U8(u8"采集并发布成功")));
    child.Signal(signal);
    // SIGTERM and SIGHUP each stop the run after its current article, with exit code 0.
    EXPECT_EQ(child.Wait(20s), 0);
    EXPECT_EQ(site.Published().size(), 1u);
    EXPECT_TRUE(ReadFileBytes(run.LogFile()).ends_with("任务完成\r\n"));
  }
}

}  // namespace
}  // namespace xl::test
