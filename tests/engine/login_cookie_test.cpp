// The login's cookie lasts the whole run when the source site and the back
// end are one host and the pages collected set cookie after cookie: every
// publish carries it, and once the run is over it is an ordinary cookie again.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/task_runner.hpp"
#include "run_fixture.hpp"
#include "web/timed_fetch.hpp"
#include "web/web_session.hpp"

namespace xl {
namespace {

using run_test::CutTag;
using run_test::RunDirTest;

// The list page links to this many articles, so the run must publish exactly this many times.
constexpr int kArticles = 3;
// More than a host keeps (50) from every page collected.
constexpr int kCookiesPerPage = 60;

// Source pages and back end on one host. The session is the login page's
// cookie (pageSession) or the login POST's; a publish without it is refused.
class OneHostSite {
 public:
  // The handlers read this on every request, so it has to be set before the run starts, as the
  // test does ahead of StartTask.
  bool pageSession = false;

  OneHostSite() {
    server_.Get("/login", [this](const httplib::Request&, httplib::Response& res) {
      if (pageSession) res.set_header("Set-Cookie", "pre=p1; Path=/");
      res.set_content("<form></form>", "text/html");
    });
    // A wrong password is refused; in the login-page mode the POST must also carry pre=p1, so the
    // cookie from the GET has to be kept until the POST.
    server_.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("pw") != "secret" ||
          (pageSession && !HasCookie(req, SessionCookie()))) {
        res.set_content("refused", "text/plain");
        return;
      }
      // In the other mode the session cookie comes from this answer instead.
      if (!pageSession) res.set_header("Set-Cookie", "sid=s1; Path=/");
      res.set_content("welcome", "text/plain");
    });
    server_.Post("/publish", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        // Handlers run on the server's threads while the test reads through PublishCookies, hence
        // the mutex; the whole Cookie header is kept so the test can look for the session pair
        // inside it.
        publishCookies_.push_back(req.get_header_value("Cookie"));
      }
      res.set_content(HasCookie(req, SessionCookie()) ? "published" : "not logged in",
                      "text/plain");
    });
    server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    // Every page collected sets cookies of its own.
    server_.Get("/list.html", [](const httplib::Request&, httplib::Response& res) {
      SetMany(res, "l");
      std::string links;
      // Links are root-relative, /a/1 through /a/3.
      for (int n = 1; n <= kArticles; ++n) links += "<a href=\"/a/" + std::to_string(n) + "\">";
      res.set_content(links, "text/html");
    });
    server_.Get(R"(/a/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // Each article sets 60 cookies under its own prefix (a1_0 to a1_59 and so on), so by the end
      // of the run the host has been sent 240 cookies besides the session one.
      SetMany(res, "a" + req.matches[1].str() + "_");
      res.set_content("<h1>T" + req.matches[1].str() + "</h1><div>B</div>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OneHostSite() {
    // stop has to come first: listen_after_bind returns only once the server is stopped, so
    // joining first would not return.
    server_.stop();
    thread_.join();
  }

  Text Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string SessionCookie() const { return pageSession ? "pre=p1" : "sid=s1"; }
  std::vector<std::string> PublishCookies() {
    std::lock_guard lock(mutex_);
    return publishCookies_;
  }

 private:
  static bool HasCookie(const httplib::Request& req, const std::string& cookie) {
    const std::string line = "; " + req.get_header_value("Cookie") + ";";
    // Padding both sides makes the match a whole pair: in "; a=1; sid=s10;" the search for ";
    // sid=s1;" finds nothing.
    return line.find("; " + cookie + ";") != std::string::npos;
  }
  static void SetMany(httplib::Response& res, const std::string& prefix) {
    for (int i = 0; i < kCookiesPerPage; ++i) {
      // Repeated set_header calls with one name add separate Set-Cookie lines rather than
      // replacing the previous one.
      res.set_header("Set-Cookie", prefix + std::to_string(i) + "=x; Path=/");
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> publishCookies_;
};

struct LoginCookieCase {
  const char* name;
  bool pageSession;  // the session is the login page's cookie, else the login POST's
  // Copied into the run's settings; the third row raises both from 1 to 4.
  int fetchAhead, publishesAtOnce;
};
void PrintTo(const LoginCookieCase& c, std::ostream* os) {
  *os << c.name;
}

class LoginCookieTest : public RunDirTest, public testing::WithParamInterface<LoginCookieCase> {
 protected:
  OneHostSite site_;
};

TEST_P(LoginCookieTest, EveryPublishCarriesTheLoginCookie) {
  const LoginCookieCase& c = GetParam();
  site_.pageSession = c.pageSession;
  state_->settings.fetchAhead = c.fetchAhead;
  state_->settings.publishesAtOnce = c.publishesAtOnce;
  TaskRecord task;
  task.zjName = "t";
  task.zjUrl = site_.Url("/list.html");
  task.zjcharset = "gb2312";
  task.zjUrlStart = "<a href=\"";
  task.zjUrlEnd = "\"";
  task.zjprefix = site_.Url("");
  task.zjposturl = site_.Url("/publish");
  task.zjpost = "title=[标签:标题]&body=[标签:内容]";
  task.zjcharsetB = "gb2312";
  task.zjposta = site_.Url("/login");
  // "真" makes the run GET /login first, so the page's cookie can travel with the POST.
  task.zjloginpage = c.pageSession ? "真" : "假";
  task.zjpostb = "pw=secret";
  task.zjokb = "welcome";
  task.zjoka = "published";
  task.zjtime = "0";
  const Text id = AddTask(task);
  AddTag(id, CutTag("标题", "<h1>", "</h1>"));
  AddTag(id, CutTag("内容", "<div>", "</div>"));
  ASSERT_TRUE(runner_->StartTask(id));

  EXPECT_NE(host_.progress.find("登陆成功\r\n"), Text::npos) << host_.progress;
  const std::vector<std::string> sent = site_.PublishCookies();
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kArticles)) << host_.progress;
  for (const std::string& line : sent) {
    // The same whole-pair check as HasCookie, once per recorded publish.
    EXPECT_NE(("; " + line + ";").find("; " + site_.SessionCookie() + ";"), std::string::npos)
        << line;
  }

  // The run is over: the login's cookie gives way like any other.
  EventHost idle;
  FetchRequest page;
  page.address = site_.Url("/list.html");
  // The same web session the run used, with a fresh EventHost; this fetch's body is unused, only
  // the 60 cookies it sets matter.
  TimedFetch(state_->web, idle, page);
  page.address = site_.Url("/echo");
  const Text echo = BytesToText(TimedFetch(state_->web, idle, page));
  // l59 is the last cookie the list page set: the newest cookies are there while the session
  // cookie, no longer held for a run, is gone.
  EXPECT_NE(echo.find("l59=x"), Text::npos) << echo;
  EXPECT_EQ(("; " + echo + ";").find("; " + site_.SessionCookie() + ";"), Text::npos) << echo;
}

INSTANTIATE_TEST_SUITE_P(Table, LoginCookieTest,
                         testing::Values(LoginCookieCase{"loginPostsCookie", false, 1, 1},
                                         LoginCookieCase{"loginPagesCookie", true, 1, 1},
                                         LoginCookieCase{"fetchedAheadAndPublishedAtOnce", false, 4,
                                                         4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xl
