// A task's extra request header lines, logins that open the login page
// first, and links made absolute, through whole runs against a back end on
// 127.0.0.1 that checks what it is sent.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/process_state.hpp"
#include "engine/request_headers.hpp"
#include "engine/text_work.hpp"
#include "run_fixture.hpp"
#include "text/paths.hpp"
#include "web/page_fetcher.hpp"

namespace xl {
namespace {

using run_test::CutTag;
using run_test::RunDirTest;

// The token the login form carries: characters a form must encode.
constexpr const char* kToken = "t0k+/=9&x";

// An absent field reads as "(missing)", so a missing field never passes a comparison, even one
// against an empty expected value.
std::string FormValue(const httplib::Request& req, const std::string& key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string("(missing)");
}

// One request as the back end saw it.
struct Seen {
  // target keeps the query as sent, still percent-encoded, which the charset test compares byte
  // for byte; path has no query and is what Requests filters on.
  std::string method, path, target;
  // Header names compare without regard to case, as in HTTP, so Header("user-agent") would find a
  // User-Agent line.
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;
  // "(none)" stands for an absent header; no header value in these tests equals it.
  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string("(none)") : it->second;
  }
  // Count shows repeats, e.g. a publish must carry one User-Agent, not the program's next to the
  // task's.
  std::size_t Count(const std::string& name) const { return headers.count(name); }
};

// A back end whose login wants what a login page gave: its cookie, or the
// token of its form, or both.
class BackEnd {
 public:
  // These three are read by the POST /login handler on each request, so tests set them before Run.
  bool wantsPageCookie = false;
  bool wantsToken = false;
  // Checked only when the POST carries a name field; httplib has already percent-decoded it.
  std::string wantedName;  // the login's "name" field, when it has one (bytes as decoded)

  BackEnd() {
    // After each answer, with the body read.
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      // Every answer is recorded, 404s included, and copied under the mutex because handlers run
      // on the server's threads while tests read through Requests.
      std::lock_guard lock(mutex_);
      seen_.push_back(
          {req.method, req.path, req.target, {req.headers.begin(), req.headers.end()}, req.body});
    });
    server_.Get("/login", [](const httplib::Request&, httplib::Response& res) {
      // The page offers both things a login may want: the pre=p1 cookie and a hidden _token field
      // holding kToken.
      res.set_header("Set-Cookie", "pre=p1; Path=/");
      res.set_content(std::string("<form><input type=\"hidden\" name=\"_token\" value=\"") +
                          kToken + "\"><input name=\"pw\"></form>",
                      "text/html");
    });
    server_.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
      const bool cookieOk =
          !wantsPageCookie || req.get_header_value("Cookie").find("pre=p1") != std::string::npos;
      const bool tokenOk = !wantsToken || FormValue(req, "_token") == kToken;
      const bool nameOk = !req.has_param("name") || req.get_param_value("name") == wantedName;
      // Only when every check passes and the password is secret is sid=s1 set, the cookie
      // publishing needs.
      if (cookieOk && tokenOk && nameOk && FormValue(req, "pw") == "secret") {
        res.set_header("Set-Cookie", "sid=s1; Path=/");
        res.set_content("welcome", "text/plain");
      } else {
        // A wrong password with a good cookie also answers "bad token"; neither failure text
        // contains "welcome".
        res.set_content(cookieOk ? "bad token" : "no session cookie", "text/plain");
      }
    });
    server_.Post("/publish", [](const httplib::Request& req, httplib::Response& res) {
      const bool in = req.get_header_value("Cookie").find("sid=s1") != std::string::npos;
      res.set_content(in ? "published" : "not logged in", "text/plain");
    });
    // Registered last: httplib tries handlers in registration order, so GET /login still reaches
    // its own route and this one serves only pages set with SetPage, 404 for the rest.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const auto it = pages_.find(req.path);
      if (it == pages_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~BackEnd() {
    server_.stop();
    thread_.join();
  }
  Text Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + Text(path);
  }
  // Bytes are stored and served as given, with no charset in the content type.
  void SetPage(const std::string& path, const std::string& gbk) {
    std::lock_guard lock(mutex_);
    pages_[path] = gbk;
  }
  // A copy filtered by method and path, taken under the lock, so tests can read it while the
  // server runs.
  std::vector<Seen> Requests(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const Seen& s : seen_) {
      if (s.method == method && s.path == path) out.push_back(s);
    }
    return out;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::vector<Seen> seen_;
};

class LoginHeadersTest : public RunDirTest {
 protected:
  void SetUp() override {
    RunDirTest::SetUp();
    // One root-relative link and one article whose title and body the default tags cut.
    site_.SetPage("/list.html", "<a href=\"/a/1.html\">x</a>");
    site_.SetPage("/a/1.html", "<h1>T\xB1\xEA</h1><div>B</div>");
  }

  // Both sides gb2312, one list page, and a login that posts pw=secret to /login; the answer texts
  // set here match what BackEnd returns when login and publish succeed.
  TaskRecord BaseTask() const {
    TaskRecord t;
    t.zjName = "t";
    t.zjUrl = site_.Url("/list.html");
    t.zjcharset = "gb2312";
    t.zjUrlStart = "<a href=\"";
    t.zjUrlEnd = "\"";
    t.zjprefix = site_.Url("");
    t.zjposturl = site_.Url("/publish");
    t.zjpost = "title=[标签:标题]&body=[标签:内容]";
    t.zjcharsetB = "gb2312";
    t.zjposta = site_.Url("/login");
    t.zjpostb = "pw=secret";
    t.zjokb = "welcome";
    t.zjoka = "published";
    t.zjtime = "0";
    return t;
  }
  void Run(const TaskRecord& task, std::vector<TagRecord> tags = {}) {
    const Text id = AddTask(task);
    // Without tags of its own a task gets two: the title from <h1> and the body from <div>.
    if (tags.empty()) tags = {CutTag("标题", "<h1>", "</h1>"), CutTag("内容", "<div>", "</div>")};
    for (const TagRecord& tag : tags) AddTag(id, tag);
    // A failing ASSERT ends only this helper, as Google Test does for fatal failures outside the
    // test body; the caller's later checks still run.
    ASSERT_TRUE(runner_->StartTask(id));
  }
  bool Has(std::string_view line) const { return host_.progress.find(line) != Text::npos; }

  BackEnd site_;
};

struct LoginCase {
  const char* name;
  // opensPage makes the task GET the login page first; loggedIn is whether the run should then
  // succeed in logging in.
  bool wantsPageCookie, wantsToken, opensPage;
  bool loggedIn;
};
void PrintTo(const LoginCase& c, std::ostream* os) {
  *os << c.name;
}

class LoginPageTest : public LoginHeadersTest, public testing::WithParamInterface<LoginCase> {};

TEST_P(LoginPageTest, TheLoginPageGivesItsCookieAndItsToken) {
  const LoginCase& c = GetParam();
  site_.wantsPageCookie = c.wantsPageCookie;
  site_.wantsToken = c.wantsToken;
  TaskRecord task = BaseTask();
  task.zjloginpage = c.opensPage ? "真" : "假";
  // The placeholder cuts from the login page the text between name="_token" value=" and the next
  // quote; the "|" marks where the value sits.
  task.zjpostb = "_token=[登陆页:name=\"_token\" value=\"|\"]&pw=secret";
  Run(task);
  EXPECT_TRUE(Has(c.loggedIn ? "正在登陆后台\r\n登陆成功\r\n" : "正在登陆后台\r\n登陆失败\r\n"))
      << host_.progress;
  // The login page is fetched only when the task asks for it, and then once.
  EXPECT_EQ(site_.Requests("GET", "/login").size(), c.opensPage ? 1u : 0u);
  const auto posts = site_.Requests("POST", "/login");
  ASSERT_EQ(posts.size(), 1u);
  // The token arrives intact although it holds "+", "/", "=" and "&";
  // without the page its placeholder is empty.
  EXPECT_EQ(posts[0].body,
            c.opensPage ? "_token=t0k%2B%2F%3D9%26x&pw=secret" : "_token=&pw=secret");
  EXPECT_EQ(Has("发布成功 \r\n"), c.loggedIn);
}

// Without the page every demand fails, since nothing else gives pre=p1 or kToken; with the page
// every combination logs in.
INSTANTIATE_TEST_SUITE_P(BackEnds, LoginPageTest,
                         testing::Values(LoginCase{"cookieWithPage", true, false, true, true},
                                         LoginCase{"cookieWithoutPage", true, false, false, false},
                                         LoginCase{"tokenWithPage", false, true, true, true},
                                         LoginCase{"tokenWithoutPage", false, true, false, false},
                                         LoginCase{"bothWithPage", true, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginHeadersTest, HeaderLinesGoWithTheirRequestsFilled) {
  site_.wantsPageCookie = true;
  TaskRecord task = BaseTask();
  task.zjloginpage = "真";
  // The empty line in the middle is skipped, and a line whose placeholder cannot be filled yet is
  // left out of that request, as the login page GET shows for X-Token and X-Title.
  task.zjheaders =
      "User-Agent: Mine/1.0\r\n"
      "Authorization: Bearer abc\r\n"
      "\r\n"
      "X-Token: [登陆页:value=\"|\"]\r\n"
      "X-Title: [标签:标题] [标签:内容]\r\n";
  // A value with line breaks must not start header lines of its own.
  site_.SetPage("/a/1.html", "<h1>T\xB1\xEA\r\nX-Evil: 1\nY</h1><div>B</div>");
  Run(task);
  EXPECT_TRUE(Has("发布成功 \r\n")) << host_.progress;

  const auto pages = site_.Requests("GET", "/login");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Header("User-Agent"), "Mine/1.0");
  EXPECT_EQ(pages[0].Header("Authorization"), "Bearer abc");
  EXPECT_EQ(pages[0].Count("X-Token"), 0u);  // no page yet to take it from
  EXPECT_EQ(pages[0].Count("X-Title"), 0u);

  const auto logins = site_.Requests("POST", "/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].Header("X-Token"), kToken);
  EXPECT_EQ(logins[0].Count("X-Title"), 0u);  // no article yet

  const auto posts = site_.Requests("POST", "/publish");
  ASSERT_EQ(posts.size(), 1u);
  const Seen& post = posts[0];
  // The task's User-Agent replaces the program's own rather than going beside it.
  EXPECT_EQ(post.Count("User-Agent"), 1u);
  EXPECT_EQ(post.Header("User-Agent"), "Mine/1.0");
  EXPECT_EQ(post.Header("Authorization"), "Bearer abc");
  EXPECT_EQ(post.Header("X-Token"), kToken);
  // Each line-break byte of the title became a space, "\r\n" giving two and "\n" one; then comes
  // the blank between the two tags and the body B.
  EXPECT_EQ(post.Header("X-Title"), "T\xB1\xEA  X-Evil: 1 Y B");
  EXPECT_EQ(post.Count("X-Evil"), 0u);
  // The article GETs keep the program's own identity.
  const auto articles = site_.Requests("GET", "/a/1.html");
  ASSERT_EQ(articles.size(), 1u);
  // The article fetch goes out with kAgent, not the task's Mine/1.0.
  EXPECT_EQ(articles[0].Header("User-Agent"), kAgent);
}

TEST_F(LoginHeadersTest, TagValuesInHeadersGoAsUtf8ToAUtf8BackEnd) {
  TaskRecord task = BaseTask();
  task.zjcharsetB = "utf-8";
  task.zjokb = "";
  task.zjoka = "";
  task.zjheaders = "X-Title: [标签:标题]";
  Run(task);
  const auto posts = site_.Requests("POST", "/publish");
  ASSERT_EQ(posts.size(), 1u);
  // The page's title bytes are GBK; the header carries them converted to UTF-8 because the back
  // end's charset is utf-8.
  EXPECT_EQ(posts[0].Header("X-Title"), "T\xE6\xA0\x87");  // 标 in UTF-8
}

// The templates' own text goes in the back end's charset, as the values do:
// percent-encoded in form data and addresses, raw in header lines; a GBK
// back end gets the bytes as stored.
struct CharsetCase {
  const char* charset;
  // Targets and the body are bytes as the back end received them, percent-encoding included;
  // header values arrive raw; loginName is compared after httplib's decoding.
  std::string loginName, loginTarget, publishTarget, publishBody, site, title;
};
void PrintTo(const CharsetCase& c, std::ostream* os) {
  *os << c.charset;
}

class TemplateCharsetTest : public LoginHeadersTest,
                            public testing::WithParamInterface<CharsetCase> {};

TEST_P(TemplateCharsetTest, LiteralTextGoesInTheBackEndsCharset) {
  const CharsetCase& c = GetParam();
  site_.wantedName = c.loginName;
  TaskRecord task = BaseTask();
  task.zjcharsetB = c.charset;
  task.zjloginpage = "真";
  // Literal text sits in the login address, the login body, the publish address, the publish body
  // and two header lines, next to filled values.
  task.zjposta = site_.Url("/login?who=管理");
  task.zjpostb = "_token=[登陆页:name=\"_token\" value=\"|\"]&name=管理&pw=secret";
  task.zjposturl = site_.Url("/publish?cat=采集");
  task.zjpost = "summary=星澜&x=%41&title=[标签:标题]";
  task.zjheaders = "X-Site: 星澜\r\nX-Title: [标签:标题]";
  Run(task);
  EXPECT_TRUE(Has("登陆成功\r\n")) << host_.progress;
  const auto pages = site_.Requests("GET", "/login");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].target, c.loginTarget);
  const auto logins = site_.Requests("POST", "/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].target, c.loginTarget);
  EXPECT_EQ(logins[0].Header("X-Site"), c.site);
  const auto posts = site_.Requests("POST", "/publish");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, c.publishTarget);
  // In the GBK row the literal summary arrives raw while the filled title is percent-encoded
  // (title=T%B1%EA); in both rows "%41" passes as written, not turned into %2541.
  EXPECT_EQ(posts[0].body, c.publishBody);
  EXPECT_EQ(posts[0].Header("X-Site"), c.site);
  EXPECT_EQ(posts[0].Header("X-Title"), c.title);
}

// 管理 B9DC C0ED in GBK, E7AEA1 E79086 in UTF-8; 采集 B2C9 BCAF / E98787 E99B86;
// 星澜 D0C7 C0BD / E6989F E6BE9C; 标 B1EA / E6A087.
INSTANTIATE_TEST_SUITE_P(
    BackEnds, TemplateCharsetTest,
    testing::Values(CharsetCase{"utf-8", "\xE7\xAE\xA1\xE7\x90\x86",
                                "/login?who=%E7%AE%A1%E7%90%86", "/publish?cat=%E9%87%87%E9%9B%86",
                                "summary=%E6%98%9F%E6%BE%9C&x=%41&title=T%E6%A0%87",
                                "\xE6\x98\x9F\xE6\xBE\x9C", "T\xE6\xA0\x87"},
                    CharsetCase{"gb2312", "\xB9\xDC\xC0\xED", "/login?who=%B9%DC%C0%ED",
                                "/publish?cat=%B2%C9%BC%AF",
                                "summary=\xD0\xC7\xC0\xBD&x=%41&title=T%B1%EA", "\xD0\xC7\xC0\xBD",
                                "T\xB1\xEA"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "utf-8" cannot be used as it
      // stands.
      return std::string(info.param.charset == std::string("utf-8") ? "utf8" : "gbk");
    });

// 登陆失败时不发布: on, a failed login ends the run before any list page;
// off (or a task from before the switch), the run goes on and publishes.
TEST_F(LoginHeadersTest, AFailedLoginPublishesNothingWhenTheTaskSaysSo) {
  // Three runs share one fixture and one back end, so counts are taken before each run and
  // compared as differences, and progress is cleared so Has sees only this run's lines.
  for (const char* stop : {"真", "假", ""}) {
    SCOPED_TRACE(stop);
    host_.progress.clear();
    TaskRecord task = BaseTask();
    // A wrong password, so every login in this test fails.
    task.zjpostb = "pw=wrong";
    task.zjloginstop = stop;
    const std::size_t before = site_.Requests("POST", "/publish").size();
    const std::size_t listsBefore = site_.Requests("GET", "/list.html").size();
    Run(task);
    // Only "真" stops; the empty value behaves like "假".
    const bool stops = std::string_view(stop) == "真";
    EXPECT_TRUE(Has("登陆失败\r\n")) << host_.progress;
    EXPECT_EQ(Has("登陆失败\r\n登陆失败时不发布：本次运行不采集、不发布，任务结束\r\n任务完成\r\n"),
              stops)
        << host_.progress;
    EXPECT_EQ(runner_->LoginStopped(), stops);
    // A stopped run does not even fetch the list page; an unstopped one fetches it once and
    // publishes once despite the failed login.
    EXPECT_EQ(site_.Requests("GET", "/list.html").size() - listsBefore, stops ? 0u : 1u);
    EXPECT_EQ(site_.Requests("POST", "/publish").size() - before, stops ? 0u : 1u);
  }
}

// An article page where no tag finds its markers says so in the returned
// text, as does a list page without addresses; the progress lines stay.
TEST_F(LoginHeadersTest, WhyAPageGaveNothingGoesToTheReturnedText) {
  site_.SetPage("/a/1.html", "<p>moved</p>");
  site_.SetPage("/empty.html", "<p>nothing here</p>");
  TaskRecord task = BaseTask();
  // Two list addresses joined by CRLF; the second page has no link start marker, and the article
  // now has neither <h1> nor <div>.
  task.zjUrl = site_.Url("/list.html") + "\r\n" + site_.Url("/empty.html");
  Run(task);
  EXPECT_NE(
      host_.returned.find("文章页没有采集到内容（没有一个标签在页面里找到开始和结束字符串）：" +
                          site_.Url("/a/1.html") + "\r\n"),
      Text::npos)
      << host_.returned;
  EXPECT_NE(host_.returned.find("列表页没有采集到地址（页面里没有地址开始字符串）：" +
                                site_.Url("/empty.html") + "\r\n"),
            Text::npos)
      << host_.returned;
  // Neither reason shows up in the progress text, only in the returned text.
  EXPECT_EQ(host_.progress.find("没有采集到"), Text::npos) << host_.progress;
}

TEST_F(LoginHeadersTest, AStoredBadLineIsReportedAndNotSent) {
  TaskRecord task = BaseTask();
  // The middle line has no colon: it is reported by its number, 2, and dropped, while the lines on
  // either side are still sent.
  task.zjheaders = "X-Good: 1\r\nno colon here\r\nX-Also: 2";
  Run(task);
  EXPECT_TRUE(Has("附加请求头第 2 行没有“名称:”开头（应写成 名称: 值），该行不发送\r\n"))
      << host_.progress;
  const auto posts = site_.Requests("POST", "/publish");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Header("X-Good"), "1");
  EXPECT_EQ(posts[0].Header("X-Also"), "2");
  // No User-Agent line in the task, so the program's own stays.
  EXPECT_EQ(posts[0].Header("User-Agent"), kAgent);
}

struct ProblemCase {
  const char* name;
  const char* lines;
  const char* problem;
};
void PrintTo(const ProblemCase& c, std::ostream* os) {
  *os << c.name;
}

class HeaderLinesProblemTest : public testing::TestWithParam<ProblemCase> {};

TEST_P(HeaderLinesProblemTest, RefusesLinesTheRunCannotSend) {
  EXPECT_EQ(HeaderLinesProblem(GetParam().lines), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderLinesProblemTest,
    testing::Values(
        ProblemCase{"none", "", ""},
        ProblemCase{"good", "User-Agent: x\r\nX-WP-Nonce: [标签:nonce]\r\n\r\n", ""},
        ProblemCase{"emptyValue", "X-Empty:", ""},
        ProblemCase{"blankLinesIgnored", "  \r\nA: 1\r\n\t", ""},
        ProblemCase{"noColon", "A: 1\r\nBearer x",
                    "附加请求头第 2 行没有“名称:”开头（应写成 名称: 值）"},
        ProblemCase{"emptyName", ": x", "附加请求头第 1 行没有“名称:”开头（应写成 名称: 值）"},
        ProblemCase{"blankInName", "X Token: x",
                    "附加请求头第 1 行没有“名称:”开头（应写成 名称: 值）"},
        ProblemCase{"leadingBlank", " A: x", "附加请求头第 1 行没有“名称:”开头（应写成 名称: 值）"},
        ProblemCase{"chineseName", "名称: x",
                    "附加请求头第 1 行没有“名称:”开头（应写成 名称: 值）"},
        ProblemCase{"loneLineFeed", "A: 1\nB: 2", "附加请求头第 1 行的值含有换行符或零字符"},
        ProblemCase{"loneCarriageReturn", "A: 1\r\nB: 2\rC: 3",
                    "附加请求头第 2 行的值含有换行符或零字符"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FillLoginPageValuesTest, CutsEachPlaceholderAndLeavesBrokenOnes) {
  const Text page = "<i a=\"1\" b=\"\xB1\xEA|\">";
  // The third argument converts each cut value before it goes in; same returns it unchanged.
  const auto same = [](std::string_view v) { return Text(v); };
  EXPECT_EQ(FillLoginPageValues("x=[登陆页:a=\"|\"]&y=[登陆页:b=\"|\"]", page, same),
            "x=1&y=\xB1\xEA|");  // a "|" in the page is a value like any other
  // A placeholder whose markers are not in the page becomes empty text.
  EXPECT_EQ(FillLoginPageValues("[登陆页:nothing|here]", page, same), "");
  // One without a closing "]" stays as written.
  EXPECT_EQ(FillLoginPageValues("[登陆页:a=\"", page, same), "[登陆页:a=\"");
  // "|" (0x7C) is a GBK trail byte in 脇 (0xC3 0x7C): no separator there.
  EXPECT_EQ(FillLoginPageValues("[登陆页:\xC3\x7C|x]", "\xC3\x7Cvx", same), "v");
}

struct LinksCase {
  const char* name;
  const char* option;
  bool absolute;
};
void PrintTo(const LinksCase& c, std::ostream* os) {
  *os << c.name;
}

class AbsoluteLinksRunTest : public LoginHeadersTest,
                             public testing::WithParamInterface<LinksCase> {};

TEST_P(AbsoluteLinksRunTest, RelativeLinksBecomeAbsoluteOnlyWhenTheTaskSaysSo) {
  // The article page's <base href> counts; a tag cut from a page of its own
  // resolves against that page.
  site_.SetPage("/a/1.html",
                "<head><base href=\"/img/\"></head><h1>T</h1><div><img src=\"p.png\"></div>");
  // The article's base href makes p.png resolve to /img/p.png, not /a/p.png; this side page has no
  // base, so ../x.html resolves against /side/s.html to /x.html.
  site_.SetPage("/side/s.html", "<b><a href=\"../x.html\">x</a></b>");
  TaskRecord task = BaseTask();
  task.zjabsurl = GetParam().option;
  task.zjpost = "body=[标签:内容]&side=[标签:侧栏]";
  TagRecord side = CutTag("侧栏", "<b>", "</b>");
  // zjbRUL gives this tag its own page to be cut from, so its links resolve against that page's
  // address.
  side.zjbRUL = site_.Url("/side/s.html");
  Run(task, {CutTag("内容", "<div>", "</div>"), side});
  const auto posts = site_.Requests("POST", "/publish");
  ASSERT_EQ(posts.size(), 1u);
  httplib::Params form;
  // The body is form-encoded; parsing decodes it so values compare as plain markup.
  httplib::detail::parse_query_text(posts[0].body, form);
  const bool on = GetParam().absolute;
  EXPECT_EQ(form.find("body")->second,
            on ? "<img src=\"" + site_.Url("/img/p.png") + "\">" : "<img src=\"p.png\">");
  EXPECT_EQ(form.find("side")->second,
            on ? "<a href=\"" + site_.Url("/x.html") + "\">x</a>" : "<a href=\"../x.html\">x</a>");
}

// An empty option behaves as off.
INSTANTIATE_TEST_SUITE_P(Options, AbsoluteLinksRunTest,
                         testing::Values(LinksCase{"on", "真", true}, LinksCase{"off", "假", false},
                                         LinksCase{"unsetIsOff", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xl
