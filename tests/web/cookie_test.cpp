// Cookies as sites set them: by host unless a Path is given, nameless ones,
// domains, expiries, and the cookie file across a restart.
#include <gtest/gtest.h>

#include "text/stream.hpp"
#include "web/cookie_jar.hpp"
#include "web/page_fetcher.hpp"
#include "web_support.hpp"

namespace xl {
namespace {

using test::RawAnswer;
using test::RawRequest;
using test::RawServer;

std::string PathOf(const RawRequest& r) {
  const std::size_t start = r.head.find(' ') + 1;
  return r.head.substr(start, r.head.find(' ', start) - start);
}

// The value of the request's Cookie line; "-" when it has none.
std::string CookieLine(const RawRequest& r) {
  const std::size_t at = r.head.find("\r\nCookie: ");
  if (at == std::string::npos) return "-";
  const std::size_t start = at + 10;
  return r.head.substr(start, r.head.find("\r\n", start) - start);
}

// A site whose pages under /set/ send the Set-Cookie lines named by the
// test; every other page just answers.
class CookieSite {
 public:
  CookieSite()
      : server_([this](const RawRequest& r) {
          const std::string path = PathOf(r);
          std::string lines;
          if (path.rfind("/set/", 0) == 0) lines = setCookieLines;
          return RawAnswer{.bytes = test::HttpResponse("ok", "200 OK", lines)};
        }) {}

  // The Cookie line the next request to path carries.
  std::string CookieSentTo(WebSession& session, const std::string& path) {
    Fetch(session, path);
    return CookieLine(server_.Requests().back());
  }
  void Fetch(WebSession& session, const std::string& path) {
    MemoryBlock block;
    test::WriteRequest(block, {.address = server_.Url(path)});
    PageFetcher(session, &block);
  }

  std::string setCookieLines;

 private:
  RawServer server_;
};

struct SentCase {
  const char* name;
  std::string setAt;                                      // page under /set/ that sets the cookies
  std::string setCookies;                                 // its Set-Cookie lines
  std::vector<std::pair<std::string, std::string>> sent;  // later path, Cookie line ("-": none)
};

std::ostream& operator<<(std::ostream& os, const SentCase& c) {
  return os << c.name;
}

class CookieSentTest : public ::testing::TestWithParam<SentCase> {};

TEST_P(CookieSentTest, GoesWhereItBelongs) {
  const SentCase& c = GetParam();
  CookieSite site;
  WebSession session;
  site.setCookieLines = c.setCookies;
  site.Fetch(session, c.setAt);
  for (const auto& [path, expected] : c.sent) {
    EXPECT_EQ(site.CookieSentTo(session, path), expected) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CookieSentTest,
    ::testing::Values(
        // A login under one directory serves a publish address under another.
        SentCase{"WithoutPathTheWholeHost",
                 "/set/admin/login.php",
                 "Set-Cookie: sid=abc\r\n",
                 {{"/publish.php", "sid=abc"},
                  {"/api/post?x=1", "sid=abc"},
                  {"/set/admin/index.php", "sid=abc"},
                  {"/", "sid=abc"}}},
        SentCase{"PathKeepsItToThatPath",
                 "/set/admin/login.php",
                 "Set-Cookie: sid=abc; Path=/admin\r\n",
                 {{"/admin", "sid=abc"},
                  {"/admin/post.php", "sid=abc"},
                  {"/administrator", "-"},
                  {"/publish.php", "-"}}},
        SentCase{"LongerPathFirst",
                 "/set/a",
                 "Set-Cookie: outer=1\r\nSet-Cookie: inner=2; Path=/api/\r\n",
                 {{"/api/post", "inner=2; outer=1"}, {"/home", "outer=1"}}},
        SentCase{"NamelessCookieSentAsItsValue",
                 "/set/a",
                 "Set-Cookie: abc\r\n",
                 {{"/publish.php", "abc"}, {"/x/y", "abc"}}},
        SentCase{"NamelessCookieWithAPath",
                 "/set/a",
                 "Set-Cookie: token; Path=/only\r\nSet-Cookie: n=1\r\n",
                 {{"/only/here", "token; n=1"}, {"/elsewhere", "n=1"}}},
        SentCase{"LaterCookieReplacesItsNamesake",
                 "/set/a",
                 "Set-Cookie: sid=old\r\nSet-Cookie: sid=new\r\n",
                 {{"/p", "sid=new"}}},
        SentCase{"ExpiredOnArrivalIsNotKept",
                 "/set/a",
                 "Set-Cookie: a=1; Max-Age=0\r\n"
                 "Set-Cookie: b=2; Expires=Thu, 01 Jan 1998 00:00:00 GMT\r\nSet-Cookie: c=3\r\n",
                 {{"/p", "c=3"}}},
        SentCase{"AnotherDomainIsRefused",
                 "/set/a",
                 "Set-Cookie: a=1; Domain=example.com\r\nSet-Cookie: b=2; Domain=127.0.0.1\r\n",
                 {{"/p", "b=2"}}},
        SentCase{"SecureOnlyOverHttps", "/set/a", "Set-Cookie: s=1; Secure\r\n", {{"/p", "-"}}},
        SentCase{"EmptySetCookieIsNothing", "/set/a", "Set-Cookie: \r\n", {{"/p", "-"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The jar alone, for hosts a loopback server cannot be.
TEST(CookieJarTest, DomainAttributeWidensToTheDomainsHosts) {
  CookieJar jar;
  jar.Store("a=1; Domain=.Example.com", "www.example.com", 1000);
  jar.Store("b=2", "www.example.com", 1000);
  jar.Store("c=3; Domain=com", "www.example.com", 1000);        // no public suffix
  jar.Store("d=4; Domain=other.org", "www.example.com", 1000);  // not the host's
  EXPECT_EQ(jar.HeaderFor("www.example.com", "/", false, 1000), "a=1; b=2");
  EXPECT_EQ(jar.HeaderFor("news.example.com", "/", false, 1000), "a=1");
  EXPECT_EQ(jar.HeaderFor("EXAMPLE.com", "/", false, 1000), "a=1");
  EXPECT_EQ(jar.HeaderFor("badexample.com", "/", false, 1000), "");
  EXPECT_EQ(jar.HeaderFor("www.example.com", "/", true, 1000), "a=1; b=2");
}

TEST(CookieJarTest, ExpiryByMaxAgeOrDateAndItsEnd) {
  CookieJar jar;
  const std::int64_t now = 1700000000;  // 2023-11-14
  jar.Store("m=1; Max-Age=60; Expires=Thu, 01 Jan 1998 00:00:00 GMT", "h", now);
  jar.Store("e=2; Expires=Fri, 01 Jan 2100 00:00:00 GMT", "h", now);
  jar.Store("s=3", "h", now);
  EXPECT_EQ(jar.HeaderFor("h", "/", false, now + 59), "m=1; e=2; s=3");
  EXPECT_EQ(jar.HeaderFor("h", "/", false, now + 60), "e=2; s=3");
  EXPECT_EQ(jar.PersistentLines(now),
            "h\tFALSE\t/\tFALSE\t1700000060\tm\t1\n"
            "h\tFALSE\t/\tFALSE\t4102444800\te\t2\n");
  // A later expiry in the past removes it.
  jar.Store("e=; Max-Age=-1", "h", now);
  EXPECT_EQ(jar.HeaderFor("h", "/", false, now), "m=1; s=3");
}

TEST(CookieJarTest, FileLinesComeBackButNotExpiredOrBrokenOnes) {
  CookieJar jar;
  jar.LoadLines(
      "# Netscape HTTP Cookie File\n"
      "h\tFALSE\t/\tFALSE\t2000\tkeep\t1\n"
      "#HttpOnly_h\tFALSE\t/a\tFALSE\t2000\tonly\t2\r\n"
      ".example.com\tTRUE\t/\tFALSE\t2000\twide\t3\n"
      "h\tFALSE\t/\tFALSE\t2000\t\tnameless\n"
      "h\tFALSE\t/\tFALSE\t999\told\t4\n"
      "h\tFALSE\t/\tFALSE\tsoon\tbad\t5\n"
      "broken line\n",
      1000);
  EXPECT_EQ(jar.HeaderFor("h", "/a/b", false, 1000), "only=2; keep=1; nameless");
  EXPECT_EQ(jar.HeaderFor("www.example.com", "/", false, 1000), "wide=3");
  CookieJar again;
  again.LoadLines(jar.PersistentLines(1000), 1000);
  EXPECT_EQ(again.PersistentLines(1000), jar.PersistentLines(1000));
}

// Host-wide and nameless cookies with an expiry survive a restart too.
TEST(CookieFileTest, HostWideAndNamelessCookiesSurviveARestart) {
  test::TempDir dir;
  const std::string file = dir.Path() + "/cookies.txt";
  CookieSite site;
  {
    WebSession first(file);
    site.setCookieLines =
        "Set-Cookie: sid=abc; Max-Age=86400\r\nSet-Cookie: flag; Max-Age=86400\r\n"
        "Set-Cookie: gone=1\r\n";
    site.Fetch(first, "/set/admin/login.php");
  }
  WebSession second(file);
  EXPECT_EQ(site.CookieSentTo(second, "/publish.php"), "sid=abc; flag");
}

}  // namespace
}  // namespace xl
