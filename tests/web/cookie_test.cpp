// Cookies as sites set them: by host unless a Path is given, nameless ones,
// domains, expiries, and the cookie file across a restart and field for
// field; what no site may plant (public suffixes, control bytes, floods),
// which cookies give way when a domain is full (never a login's), and a file
// that cannot be saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <ostream>

#include "text/stream.hpp"
#include "web/cookie_jar.hpp"
#include "web/page_fetcher.hpp"
#include "web_support.hpp"

namespace xl {

// Bytes escaped; a long string by its start and its size.
std::string Shown(const std::string& s) {
  if (s.size() <= 80) return testing::PrintToString(s);
  return testing::PrintToString(s.substr(0, 40)) + "... (" + std::to_string(s.size()) + " bytes)";
}

void PrintTo(const Cookie& c, std::ostream* os) {
  *os << "{domain " << Shown(c.domain) << (c.tailMatch ? " and below" : "") << ", path "
      << Shown(c.path) << (c.secure ? ", secure" : "") << ", expiry " << c.expiry << ", name "
      << Shown(c.name) << ", value " << Shown(c.value) << "}";
}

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

// ---- the cookie file gives back what was saved ---------------------------

constexpr std::int64_t kNow = 1700000000;  // 2023-11-14
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

struct RoundTripCase {
  const char* name;
  std::string host;       // that answered
  std::string setCookie;  // what it set
  std::int64_t expiry;    // the expiry it reads as
  std::string line = "";  // when given: the file's line, as older versions read it
};

std::ostream& operator<<(std::ostream& os, const RoundTripCase& c) {
  return os << c.name;
}

const std::vector<RoundTripCase>& RoundTripCases() {
  static const std::vector<RoundTripCase> cases = {
      {"ExpiryBeyond2To40", "h", "a=1; Expires=Wed, 21 Oct 2235700 07:28:00 GMT", 70489735774080,
       "h\tFALSE\t/\tFALSE\t70489735774080\ta\t1\n"},
      {"YearTenThousand", "h", "y=1; Expires=Sat, 01 Jan 10000 00:00:00 GMT", 253402300800},
      {"MaxAgeBeyond64Bits", "h", "m=1; Max-Age=99999999999999999999999", kLatest},
      {"MaxAgeToTheLastSecond", "h", "m=1; Max-Age=" + std::to_string(kLatest - kNow), kLatest},
      {"MaxAgeOneShortOfIt", "h", "m=1; Max-Age=" + std::to_string(kLatest - kNow - 1),
       kLatest - 1},
      // A line starting with "#" is a comment, unless it bears the HttpOnly mark.
      {"HostStartingWithHash", "#x", "a=1; Max-Age=60", kNow + 60,
       "#HttpOnly_#x\tFALSE\t/\tFALSE\t1700000060\ta\t1\n"},
      {"HostLookingLikeTheMark", "#HttpOnly_x", "a=1; Max-Age=60", kNow + 60},
      {"DomainBelowAHashLabel", "www.#x.example.com", "a=1; Domain=#X.example.com; Max-Age=60",
       kNow + 60, ".#x.example.com\tTRUE\t/\tFALSE\t1700000060\ta\t1\n"},
      {"OddBytesInNameValueAndPath", "h",
       "n a\xB1\xEA\"#,=v a\"l,u=e\\\xFF#\x80; Path=/p q\xB1\xEA#; Secure; Max-Age=60", kNow + 60},
      {"ValueStartingWithHashAndEquals", "h", "n==#=1; Max-Age=60", kNow + 60},
      {"NamelessCookie", "h", "just a value\xB1\xEA; Max-Age=60", kNow + 60},
      {"EmptyValue", "h", "e=; Max-Age=60", kNow + 60},
      {"LargestCookie", "h",
       "s=" + std::string(CookieJar::kLargestCookie - 2, '\xA1') + "; Max-Age=60", kNow + 60},
  };
  return cases;
}

class CookieRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CookieRoundTripTest, ReadsBackEveryField) {
  const RoundTripCase& c = GetParam();
  CookieJar jar;
  jar.Store(c.setCookie, c.host, kNow);
  const std::vector<Cookie> saved = jar.Cookies();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].expiry, c.expiry);
  const std::string lines = jar.PersistentLines(kNow);
  if (!c.line.empty()) {
    EXPECT_EQ(lines, c.line);
  }
  CookieJar again;
  again.LoadLines("# Netscape HTTP Cookie File\n" + lines, kNow);
  EXPECT_EQ(again.Cookies(), saved) << lines;
  EXPECT_EQ(again.PersistentLines(kNow), lines);
}

INSTANTIATE_TEST_SUITE_P(Table, CookieRoundTripTest, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// All of them in one file, in the order they were first set.
TEST(CookieFileTest, EveryCookieComesBackInItsOrder) {
  CookieJar jar;
  for (const RoundTripCase& c : RoundTripCases()) jar.Store(c.setCookie, c.host, kNow);
  jar.Store("session=only", "h", kNow);  // no expiry: not saved
  std::vector<Cookie> saved = jar.Cookies();
  ASSERT_EQ(saved.size(), RoundTripCases().size() - 2 + 1);  // the Max-Age cases share "m"
  saved.pop_back();
  CookieJar again;
  again.LoadLines(jar.PersistentLines(kNow), kNow);
  EXPECT_EQ(again.Cookies(), saved);
}

// ---- which cookie gives way -------------------------------------------------

// Sent counts as used: a login cookie kept to its own path, sent with the
// publish, outlasts cookies set after it but never sent.
TEST(CookieJarTest, TheCookieUsedLongestAgoGivesWay) {
  CookieJar jar;
  jar.Store("sid=1; Path=/admin", "h", kNow);
  for (std::size_t i = 1; i < CookieJar::kMostPerDomain; ++i) {
    jar.Store("c" + std::to_string(i) + "=1; Path=/site", "h", kNow);
  }
  EXPECT_EQ(jar.HeaderFor("h", "/admin/post", false, kNow), "sid=1");
  jar.Store("new=1; Path=/site", "h", kNow);
  EXPECT_EQ(jar.HeaderFor("h", "/admin/post", false, kNow), "sid=1");
  const std::string site = jar.HeaderFor("h", "/site", false, kNow);
  EXPECT_EQ(site.rfind("c2=1; ", 0), 0u) << site;  // c1 went
  EXPECT_EQ(jar.Count(), CookieJar::kMostPerDomain);
}

// A login's cookies stay through any flood, set again or not, and become
// ordinary ones once released.
TEST(CookieJarTest, ALoginsCookiesStayUntilReleased) {
  CookieJar jar;
  jar.Store("sid=1; Path=/admin", "h", kNow, true);
  jar.Store("tok=1", "h", kNow, true);
  jar.Store("tok=2", "h", kNow);  // set again by a page: still the login's
  for (int i = 0; i < 200; ++i) jar.Store("c" + std::to_string(i) + "=1", "h", kNow);
  EXPECT_EQ(jar.Count(), CookieJar::kMostPerDomain);
  const std::string admin = jar.HeaderFor("h", "/admin/", false, kNow);
  EXPECT_EQ(admin.rfind("sid=1; tok=2; c152=1", 0), 0u) << admin;
  jar.ReleaseKept();
  // Both were sent first in that Cookie line: the two used longest ago.
  jar.Store("d1=1", "h", kNow);
  jar.Store("d2=1", "h", kNow);
  const std::string after = jar.HeaderFor("h", "/admin/", false, kNow);
  EXPECT_EQ(after.rfind("c152=1", 0), 0u) << after;
  EXPECT_EQ(jar.Count(), CookieJar::kMostPerDomain);
}

// A domain full of a login's cookies takes no other; a login that sets
// more than a domain holds keeps its newest ones.
TEST(CookieJarTest, ADomainFullOfALoginsCookies) {
  CookieJar jar;
  for (std::size_t i = 0; i < CookieJar::kMostPerDomain; ++i) {
    jar.Store("k" + std::to_string(i) + "=1", "h", kNow, true);
  }
  jar.Store("page=1", "h", kNow);
  EXPECT_EQ(jar.HeaderFor("h", "/", false, kNow).find("page="), std::string::npos);
  jar.Store("more=1", "h", kNow, true);
  const std::string header = jar.HeaderFor("h", "/", false, kNow);
  EXPECT_EQ(header.rfind("k1=1; ", 0), 0u) << header;
  EXPECT_NE(header.find("; more=1"), std::string::npos) << header;
  EXPECT_EQ(jar.Count(), CookieJar::kMostPerDomain);
}

// The bound on the whole jar passes over a login's cookies too, and holds
// again once they are released.
TEST(CookieJarTest, TheWholeJarKeepsALoginsCookies) {
  CookieJar jar;
  jar.Store("sid=1", "back.end", kNow, true);
  const int hosts = static_cast<int>(CookieJar::kMostInAll) / 10 + 10;
  for (int h = 0; h < hosts; ++h) {
    for (int i = 0; i < 10; ++i) {
      jar.Store("c" + std::to_string(i) + "=1", "h" + std::to_string(h), kNow);
    }
  }
  EXPECT_EQ(jar.HeaderFor("back.end", "/", false, kNow), "sid=1");
  EXPECT_EQ(jar.Count(), CookieJar::kMostInAll);
  jar.ReleaseKept();
  jar.Store("one=1", "h0", kNow);
  EXPECT_EQ(jar.Count(), CookieJar::kMostInAll);
}

// ---- what no site may plant -------------------------------------------------

struct PlantCase {
  const char* name;
  std::string host;       // that answered
  std::string setCookie;  // what it set, then "n=1" from the same host
  std::string sentTo;     // a host the cookie would reach if kept
  std::string expected;   // the Cookie line sent there
};

std::ostream& operator<<(std::ostream& os, const PlantCase& c) {
  return os << c.name;
}

class CookiePlantTest : public ::testing::TestWithParam<PlantCase> {};

TEST_P(CookiePlantTest, IsRefusedAndTheNextCookieKept) {
  const PlantCase& c = GetParam();
  CookieJar jar;
  jar.Store(c.setCookie, c.host, 1000);
  jar.Store("n=1", c.host, 1000);
  EXPECT_EQ(jar.HeaderFor(c.sentTo, "/", false, 1000), c.expected);
}

const std::string kLong(CookieJar::kLargestCookie - 1, 'v');

INSTANTIATE_TEST_SUITE_P(
    Table, CookiePlantTest,
    ::testing::Values(
        // A whole registry's sites would get it.
        PlantCase{"PublicSuffixComCn", "www.shop.com.cn", "sid=x; Domain=com.cn",
                  "www.other.com.cn", ""},
        PlantCase{"PublicSuffixCoUk", "a.b.co.uk", "sid=x; Domain=.co.uk", "a.b.co.uk", "n=1"},
        PlantCase{"RegisteredDomainBelowASuffixWidens", "www.shop.co.uk",
                  "sid=x; Domain=shop.co.uk", "news.shop.co.uk", "sid=x"},
        // A site that is a suffix itself keeps the cookie to itself.
        PlantCase{"SuffixHostKeepsItToItself", "com.cn", "sid=x; Domain=com.cn", "a.com.cn", ""},
        PlantCase{"SuffixHostStillGetsIt", "com.cn", "sid=x; Domain=com.cn", "com.cn",
                  "sid=x; n=1"},
        // A bare CR would split the Cookie line into a header of the site's choosing.
        PlantCase{"CarriageReturnInTheValue", "h", "sid=abc\rX-Injected: yes", "h", "n=1"},
        PlantCase{"LineFeedInTheValue", "h", "sid=abc\nX: 1", "h", "n=1"},
        PlantCase{"ZeroByteInTheValue", "h", std::string("sid=a\0b", 7), "h", "n=1"},
        PlantCase{"TabInTheValue", "h", "sid=a\tb", "h", "n=1"},
        PlantCase{"DeleteInTheName", "h",
                  "s\x7F"
                  "d=1",
                  "h", "n=1"},
        PlantCase{"GbkValueIsNoControl", "h", "t=\xB1\xEA\xCC\xE2", "h", "t=\xB1\xEA\xCC\xE2; n=1"},
        PlantCase{"LargestCookieIsKept", "h", "s=" + kLong, "h", "s=" + kLong + "; n=1"},
        PlantCase{"LargerOneIsNot", "h", "s=" + kLong + "v", "h", "n=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cookie file is as much a way in as a response.
TEST(CookieJarTest, FileLinesAreRefusedLikeResponses) {
  CookieJar jar;
  jar.LoadLines(
      ".com.cn\tTRUE\t/\tFALSE\t2000\tsid\tplanted\n"
      "h\tFALSE\t/\tFALSE\t2000\tsid\tabc\rX-Injected: yes\n"
      "h\tFALSE\t/\tFALSE\t2000\tz\t" +
          std::string("a\0b", 3) +
          "\n"
          "h\tFALSE\t/\tFALSE\t2000\tok\t1\n",
      1000);
  EXPECT_EQ(jar.HeaderFor("shop.com.cn", "/", false, 1000), "");
  EXPECT_EQ(jar.HeaderFor("h", "/", false, 1000), "ok=1");
}

// A site that sets cookie after cookie gets the newest ones sent back, a
// bounded number of them.
TEST(CookieJarTest, ADomainKeepsItsNewestCookies) {
  CookieJar jar;
  for (int i = 0; i < 200; ++i) jar.Store("c" + std::to_string(i) + "=1", "h", 1000);
  std::string expected;
  for (int i = 200 - static_cast<int>(CookieJar::kMostPerDomain); i < 200; ++i) {
    expected += (expected.empty() ? "c" : "; c") + std::to_string(i) + "=1";
  }
  EXPECT_EQ(jar.HeaderFor("h", "/", false, 1000), expected);
  EXPECT_EQ(jar.Count(), CookieJar::kMostPerDomain);
}

// Setting counts as a use: a login cookie set again stays, the one set
// longest ago goes.
TEST(CookieJarTest, ACookieSetAgainIsYoungAgain) {
  CookieJar jar;
  jar.Store("sid=1", "h", 1000);
  for (std::size_t i = 1; i < CookieJar::kMostPerDomain; ++i) {
    jar.Store("c" + std::to_string(i) + "=1", "h", 1000);
  }
  jar.Store("sid=2", "h", 1000);
  jar.Store("last=1", "h", 1000);
  const std::string header = jar.HeaderFor("h", "/", false, 1000);
  EXPECT_EQ(header.find("c1=1"), std::string::npos) << header;
  EXPECT_EQ(header.rfind("sid=2; c2=1", 0), 0u) << header;
  EXPECT_NE(header.find("last=1"), std::string::npos) << header;
}

// Many sites: the jar as a whole keeps its newest cookies, and each host's
// Cookie line what it had.
TEST(CookieJarTest, TheWholeJarIsBounded) {
  CookieJar jar;
  const int hosts = static_cast<int>(CookieJar::kMostInAll) / 10 + 100;
  for (int h = 0; h < hosts; ++h) {
    for (int i = 0; i < 10; ++i)
      jar.Store("c" + std::to_string(i) + "=1", "h" + std::to_string(h), 1000);
  }
  EXPECT_EQ(jar.Count(), CookieJar::kMostInAll);
  EXPECT_EQ(jar.HeaderFor("h0", "/", false, 1000), "");
  EXPECT_EQ(jar.HeaderFor("h99", "/", false, 1000), "");
  EXPECT_EQ(jar.HeaderFor("h100", "/", false, 1000).substr(0, 10), "c0=1; c1=1");
  EXPECT_EQ(jar.HeaderFor("h" + std::to_string(hosts - 1), "/", false, 1000).size(), 58u);
}

// The flood through a real exchange: one response with 5,000 cookies.
TEST(CookieFloodTest, CookieLineStaysBounded) {
  CookieSite site;
  WebSession session;
  for (int i = 0; i < 5000; ++i) {
    site.setCookieLines +=
        "Set-Cookie: flood" + std::to_string(i) + "=" + std::string(8, 'x') + "\r\n";
  }
  site.Fetch(session, "/set/a");
  const std::string line = site.CookieSentTo(session, "/p");
  EXPECT_LE(line.size(), CookieJar::kMostPerDomain * 20);
  EXPECT_NE(line.find("flood4999="), std::string::npos);
}

// A bare CR from a real response never reaches the next request's lines.
TEST(CookieFloodTest, ControlBytesFromAResponseGoNowhere) {
  CookieSite site;
  WebSession session;
  site.setCookieLines = "Set-Cookie: sid=abc\rX-Injected: yes\r\nSet-Cookie: n=1\r\n";
  site.Fetch(session, "/set/a");
  EXPECT_EQ(site.CookieSentTo(session, "/p"), "n=1");
}

// ---- a cookie file that cannot be saved -------------------------------------

// A directory where the file should be: the exchange goes on, the host is
// told once why, and told again only after a save worked in between.
TEST(CookieFileTest, ASaveThatFailsIsReportedOnceAndTheRunGoesOn) {
  test::TempDir dir;
  const std::string file = dir.Path() + "/cookies.txt";
  std::filesystem::create_directory(file);
  CookieSite site;
  std::vector<Text> warnings;
  {
    WebSession session(file);
    session.SetReports({.cookieSaveFailed = [&](const Text& m) { warnings.push_back(m); }});
    site.setCookieLines = "Set-Cookie: sid=1; Max-Age=86400\r\n";
    site.Fetch(session, "/set/a");
    EXPECT_EQ(site.CookieSentTo(session, "/p"), "sid=1");
    site.setCookieLines = "Set-Cookie: sid=2; Max-Age=86400\r\n";
    site.Fetch(session, "/set/a");
    EXPECT_FALSE(session.SaveCookies());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Cookie 文件无法保存：" + file +
                               "：同名的目录占了它的位置（登录状态只保留到程序结束）");

    std::filesystem::remove(file);
    site.setCookieLines = "Set-Cookie: sid=3; Max-Age=86400\r\n";
    site.Fetch(session, "/set/a");
    EXPECT_NE(ReadWholeFile(file).find("sid\t3"), std::string::npos);
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    site.setCookieLines = "Set-Cookie: sid=4; Max-Age=86400\r\n";
    site.Fetch(session, "/set/a");
    EXPECT_EQ(warnings.size(), 2u);
    session.SetReports({});
  }
}

}  // namespace
}  // namespace xl
