// What the runner shows: values as the back end would receive them, header
// lines with their secrets masked, why a page gave nothing, and a run that
// ends after a failed login when its task says so.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "cli_support.hpp"

namespace xl::test {
namespace {

// A UTF-8 source whose one article's title holds characters GBK lacks.
class ForeignTitleSite {
 public:
  ForeignTitleSite() {
    server_.Get("/list.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<a class=\"art\" href=\"/a1.html\">x</a>", "text/html; charset=utf-8");
    });
    server_.Get("/a1.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(U8(u8"<h1 id=\"title\">第\u00a01\u00a0章 😀</h1><div id=\"content\">正文"
                         u8"</div>"),
                      "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ForeignTitleSite() {
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The demo task moved to the site above, publishing to back.
nlohmann::ordered_json ForeignTitleTask(const std::string& base, const std::string& back) {
  auto task = DemoTask(back);
  task["task"]["zjUrl"] = base + "/list.html";
  task["task"]["zjprefix"] = base;
  task["task"]["zjcharset"] = "utf-8";
  return task;
}

// The dry run's line shows the title a UTF-8 back end receives: the
// characters; a GBK back end receives (and is shown) their references.
TEST(CliDisplay, TheDryRunShowsTheTitleAsTheBackEndReceivesIt) {
  ForeignTitleSite source;
  DemoSite back;
  RunDir run;
  struct Case {
    const char* charset;
    std::string title;
  } cases[] = {
      {"utf-8", U8(u8"第\u00a01\u00a0章 😀")},
      {"gb2312", U8(u8"第&#160;1&#160;章 &#128512;")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    auto task = ForeignTitleTask(source.Base(), back.Base());
    task["task"]["zjcharsetB"] = c.charset;
    const std::string id = run.Import(task);
    Result dry = run.Cli({"run", id, "--dry-run"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_NE(dry.out.find(U8(u8"标题：") + c.title + U8(u8"  内容 ")), std::string::npos)
        << dry.out;
  }
}

// --full shows the header lines that would go with each post, credentials
// masked, in the back end's charset; the POST data as sent: literal text
// of the template in UTF-8, percent-encoded, for a UTF-8 back end.
TEST(CliDisplay, TheFullDryRunShowsHeaderLinesMaskedAndTheDataAsSent) {
  DemoSite site;
  RunDir run;
  auto task = DemoTask(site.Base());
  task["task"]["zjheaders"] =
      U8(u8"Authorization: Bearer sekrit-1\r\nX-Api-Key: sekrit-2\r\nX-Site: 星澜\r\n"
         u8"X-Title: [标签:标题]");
  task["task"]["zjpost"] = U8(u8"summary=星澜&title=[标签:标题]");
  const std::string id = run.Import(task);
  Result full = run.Cli({"run", id, "--dry-run", "--full"});
  ASSERT_EQ(full.code, 0) << full.err;
  EXPECT_NE(full.out.find(U8(u8"新发布请求头：\nAuthorization: Bearer ***\nX-Api-Key: ***\n"
                             u8"X-Site: 星澜\nX-Title: 星澜新区举办春季科技博览会\n")),
            std::string::npos)
      << full.out;
  EXPECT_EQ(full.out.find("sekrit"), std::string::npos);
  // 星澜 in UTF-8: E6 98 9F E6 BE 9C.
  EXPECT_NE(full.out.find(U8(u8"新发布数据： summary=%E6%98%9F%E6%BE%9C&title=%E6")),
            std::string::npos)
      << full.out;
}

// Why a list page gave no address, or an article page nothing, goes to
// standard error without -v; the progress lines stay as they are.
TEST(CliDisplay, WhyAPageGaveNothingIsSaidWithoutVerbose) {
  DemoSite site;
  RunDir run;
  const std::string base = site.Base();
  const std::string refused = RefusedBase() + "/list.html";
  struct Case {
    std::string list;    // the task's one list page
    std::string prefix;  // before each address cut from it
    std::string reason;  // the line on standard error
  } cases[] = {
      {refused, base,
       U8(u8"列表页没有采集到地址（连接被拒绝 (Couldn't connect to server)）：") + refused},
      {base + "/nothing.html", base,
       U8(u8"列表页没有采集到地址（HTTP 404）：") + base + "/nothing.html"},
      {base + "/article/1.html", base,
       U8(u8"列表页没有采集到地址（页面里没有地址开始字符串）：") + base + "/article/1.html"},
      // Every address leads to a page that is not there.
      {base + "/list/1.html", base + "/gone",
       U8(u8"文章页回应 HTTP 404：") + base + "/gone/article/1.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    auto task = DemoTask(base);
    task["task"]["zjUrl"] = c.list;
    task["task"]["zjprefix"] = c.prefix;
    const std::string id = run.Import(task);
    Result result = run.Cli({"run", id, "--dry-run"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.err.find(c.reason + "\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find(c.reason), std::string::npos) << result.out;
  }
}

// With 登陆失败时不发布 on, a failed login ends the run: nothing collected
// or published, one line why, exit code 8.
TEST(CliDisplay, AFailedLoginEndsTheRunWhenTheTaskSaysSo) {
  DemoSite site;
  RunDir run;
  auto task = DemoTask(site.Base());
  task["task"]["zjpostb"] = "user=demo&password=nope";
  task["task"]["zjloginstop"] = U8(u8"真");
  const std::string id = run.Import(task);
  Result result = run.Cli({"run", id});
  EXPECT_EQ(result.code, 8) << result.err;
  EXPECT_NE(
      result.out.find(U8(u8"正在登陆后台\n登陆失败\n登陆失败时不发布：本次运行不采集、不发布，"
                         u8"任务结束\n任务完成\n")),
      std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find(U8(u8"开始采集列表地址")), std::string::npos) << result.out;
  EXPECT_NE(result.err.find(U8(u8"本次没有发布任何文章")), std::string::npos) << result.err;
  EXPECT_TRUE(site.Published().empty());
  // The dry run that logs in ends there too.
  Result dry = run.Cli({"run", id, "--dry-run", "--login"});
  EXPECT_EQ(dry.code, 8) << dry.err;
  EXPECT_EQ(dry.out.find(U8(u8"试发布")), std::string::npos) << dry.out;
}

}  // namespace
}  // namespace xl::test
