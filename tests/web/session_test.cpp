// What the session keeps between exchanges: cookies (also across a restart),
// redirections, TLS trust and the body limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "text/stream.hpp"
#include "web/page_fetcher.hpp"
#include "web_support.hpp"

namespace xl {
namespace {

using test::BlockRequest;
using test::HttpServer;

// Failed exchanges in these tests come back with this header, 1024 spaces, along with an empty
// body and reply.status set to the marker; the redirect-limit, body-limit and TLS tests all check
// for that shape.
const std::string kSpaces(1024, ' ');

// A small back end: a login that sets cookies and redirects, pages that echo
// what they were sent, redirect chains and a loop.
class BackEnd {
 public:
  // All routes are added before Start() at the end, so the server listens only once every handler
  // is in place.
  BackEnd() {
    httplib::Server& s = server.Server();
    s.Post("/login", [](const httplib::Request& req, httplib::Response& res) {
      // The raw request body becomes the sid value: a POST with body "abc" sets sid=abc and then
      // points the client at /home.
      res.set_header("Set-Cookie", "sid=" + req.body + "; Path=/");
      res.set_redirect("/home", 302);
    });
    // Cookies come back sorted: their order on the wire is the engine's.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      // Splits the Cookie header on "; ". For "b=2; a=1" the loop takes "b=2", moves at past the
      // separator to 5, then takes "a=1" up to the end. A missing header gives an empty string and
      // no entries.
      std::vector<std::string> cookies;
      std::string all = req.get_header_value("Cookie");
      for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find("; ", at);
        if (end == std::string::npos) end = all.size();
        cookies.push_back(all.substr(at, end - at));
        at = end + 2;
      }
      std::sort(cookies.begin(), cookies.end());
      std::string sorted;
      for (const std::string& c : cookies) sorted += (sorted.empty() ? "" : "; ") + c;
      // The reply is method|cookies|Content-Length|body. A bare GET with no cookies echoes
      // "GET|||", and "POST||3|k=v" shows a re-sent three-byte body with its length.
      res.set_content(
          req.method + "|" + sorted + "|" + req.get_header_value("Content-Length") + "|" + req.body,
          "text/plain");
    };
    s.Get("/home", echo);
    s.Post("/home", echo);
    s.Get("/echo", echo);
    // hop1 and hop2 each set a cookie on a redirect response. /echo sees both only if cookies from
    // intermediate responses were stored.
    s.Get("/hop1", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "first=1");
      res.set_redirect("/hop2", 301);
    });
    s.Get("/hop2", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "second=2");
      res.set_redirect("/echo", 302);
    });
    s.Post("/keep",
           [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/home", 307); });
    // /chain/N answers after N redirects: /chain/10 needs ten hops to reach /chain/0, and
    // /chain/11 needs eleven.
    s.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::atoi(req.matches[1].str().c_str());
      if (left == 0) {
        res.set_content("end of chain", "text/plain");
      } else {
        res.set_redirect("/chain/" + std::to_string(left - 1), 302);
      }
    });
    // Redirects to itself, so only the redirect limit ends the exchange.
    s.Get("/loop",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    s.Get("/persist", [](const httplib::Request&, httplib::Response& res) {
      // Only keep carries Max-Age, so only keep has an expiry that outlives the session. session=2
      // has none.
      res.set_header("Set-Cookie", "keep=1; Max-Age=86400; Path=/; HttpOnly");
      res.set_header("Set-Cookie", "session=2; Path=/");
      res.set_content("set", "text/plain");
    });
    s.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
      // An empty value with Max-Age=0 tells the client to delete keep.
      res.set_header("Set-Cookie", "keep=; Max-Age=0; Path=/");
      res.set_content("dropped", "text/plain");
    });
    s.Get("/big-header", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "big=1");
      // The pad pushes the header block past 1500 bytes, more than the 1024 bytes of kSpaces.
      res.set_header("X-Pad", std::string(1500, 'p'));
      res.set_content("padded", "text/plain");
    });
    s.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // Sends exactly N bytes of 'x' with a Content-Length, for the body-limit test.
      res.set_content(std::string(std::atoi(req.matches[1].str().c_str()), 'x'), "text/plain");
    });
    server.Start();
  }
  std::string Url(const std::string& path) const { return server.Url(path); }

 private:
  HttpServer server;
};

// Each driver (PageFetcher, TimedFetch) sees the same session behaviour.
class DriverTest : public ::testing::TestWithParam<test::Driver> {
 protected:
  // Sends the request through the driver chosen by the test parameter, so each TEST_P runs once
  // per driver.
  BlockReply Fetch(WebSession& web, const BlockRequest& request) {
    return test::FetchThrough(GetParam(), web, request);
  }
};

class SessionTest : public DriverTest {
 protected:
  // BackEnd starts listening in its constructor, so the server is up before any test body runs.
  BackEnd backEnd;
  test::TempDir dir;
  WebSession session;  // after the server: its connections close first
};

// NameOf turns each driver into its name through DriverName, giving readable suffixes for the
// instantiated tests.
const auto kDrivers = ::testing::Values(test::Driver::kPageFetcher, test::Driver::kTimedFetch);
std::string NameOf(const ::testing::TestParamInfo<test::Driver>& info) {
  return test::DriverName(info.param);
}
INSTANTIATE_TEST_SUITE_P(Drivers, SessionTest, kDrivers, NameOf);

TEST_P(SessionTest, LoginCookieFollowsTheRedirectAndLaterRequests) {
  // POST answered by 302: the next request is a GET without the body lines.
  const BlockReply login =
      Fetch(session, {.address = backEnd.Url("/login"), .verb = "POST", .body = "abc"});
  // GET with an empty length and body shows the 302 turned the POST into a GET and dropped the
  // body, while sid=abc was already sent on that follow-up.
  EXPECT_EQ(login.body, "GET|sid=abc||");
  // rfind at position 0 checks that the header starts with the final 200 status line rather than
  // the 302.
  EXPECT_EQ(login.header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << login.header;
  EXPECT_EQ(Fetch(session, {.address = backEnd.Url("/echo")}).body, "GET|sid=abc||");
}

TEST_P(SessionTest, EveryResponseOfARedirectChainStoresItsCookies) {
  // first=1 came from the 301 response and second=2 from the 302; the echo sorts them.
  EXPECT_EQ(Fetch(session, {.address = backEnd.Url("/hop1")}).body, "GET|first=1; second=2||");
}

TEST_P(SessionTest, TemporaryRedirectKeepsThePostAndItsBody) {
  // A 307 keeps both method and body, so /home echoes POST with Content-Length 3.
  EXPECT_EQ(Fetch(session, {.address = backEnd.Url("/keep"), .verb = "POST", .body = "k=v"}).body,
            "POST||3|k=v");
}

TEST_P(SessionTest, TenRedirectionsAreFollowedAndNoMore) {
  // Exactly ten redirections are still followed through to the final body.
  EXPECT_EQ(Fetch(session, {.address = backEnd.Url("/chain/10")}).body, "end of chain");
  for (const char* path : {"/chain/11", "/loop"}) {
    SCOPED_TRACE(path);
    // Eleven hops, or an endless self-redirect, exceed the limit and give the failure shape.
    const BlockReply reply = Fetch(session, {.address = backEnd.Url(path)});
    EXPECT_EQ(reply.status, "Velmora_OK");
    EXPECT_EQ(reply.header, kSpaces);
    EXPECT_EQ(reply.body, "");
  }
}

TEST_P(SessionTest, CookiesAreKeptWhateverTheHeaderBlockSize) {
  const BlockReply padded = Fetch(session, {.address = backEnd.Url("/big-header")});
  // This reply's header comes back as kSpaces even though the body arrives. The next assertion
  // shows big=1 was still stored.
  EXPECT_EQ(padded.header, kSpaces);
  EXPECT_EQ(padded.body, "padded");
  EXPECT_EQ(Fetch(session, {.address = backEnd.Url("/echo")}).body, "GET|big=1||");
}

TEST_P(SessionTest, CookiesWithAnExpirySurviveARestart) {
  // The jar lives in the temporary directory and goes away with it.
  const std::string jar = dir.Path() + "/cookies.txt";
  {
    WebSession first(jar);
    EXPECT_EQ(Fetch(first, {.address = backEnd.Url("/persist")}).body, "set");
    // Within one session both cookies are sent, whether or not they expire.
    EXPECT_EQ(Fetch(first, {.address = backEnd.Url("/echo")}).body, "GET|keep=1; session=2||");
    // Written as soon as the exchange changed the cookies.
    EXPECT_NE(ReadWholeFile(jar).find("\tkeep\t1"), std::string::npos);
  }
  {
    WebSession second(jar);
    // A new session reading the same file gets only keep, because session=2 had no expiry.
    EXPECT_EQ(Fetch(second, {.address = backEnd.Url("/echo")}).body, "GET|keep=1||");
    // A cookie the server removes is gone from the file too.
    EXPECT_EQ(Fetch(second, {.address = backEnd.Url("/drop")}).body, "dropped");
  }
  // Once the second session is gone, the file holds no keep line.
  EXPECT_EQ(ReadWholeFile(jar).find("keep"), std::string::npos);
  WebSession third(jar);
  // The third session loads nothing to send, so the echo has an empty cookie field.
  EXPECT_EQ(Fetch(third, {.address = backEnd.Url("/echo")}).body, "GET|||");
}

TEST_P(SessionTest, BodyOverTheLimitFailsTheExchange) {
  // The default limit is 256 MiB, that is 268435456 bytes.
  EXPECT_EQ(session.BodyLimit(), std::int64_t{256} * 1024 * 1024);
  session.SetBodyLimit(4096);
  // A body of exactly the limit passes, while 4097 bytes, one over, fails the whole exchange.
  EXPECT_EQ(Fetch(session, {.address = backEnd.Url("/bytes/4096")}).body, std::string(4096, 'x'));
  const BlockReply over = Fetch(session, {.address = backEnd.Url("/bytes/4097")});
  EXPECT_EQ(over.status, "Velmora_OK");
  EXPECT_EQ(over.header, kSpaces);
  EXPECT_EQ(over.body, "");
}

// Without a length announced the limit is applied as the bytes arrive.
using SessionBodyLimit = DriverTest;
INSTANTIATE_TEST_SUITE_P(Drivers, SessionBodyLimit, kDrivers, NameOf);

TEST_P(SessionBodyLimit, AppliesToABodyOfUnknownLength) {
  test::RawServer server([](const test::RawRequest&) {
    // With no Content-Length, only the connection closing marks the end of the 100000 bytes.
    return test::RawAnswer{
        .bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(100000, 'y'),
        .closeAfter = true};
  });
  WebSession session;
  session.SetBodyLimit(99999);
  // 100000 bytes over a 99999-byte limit give nothing. Raising the limit to 100000 lets the same
  // response through whole.
  EXPECT_EQ(Fetch(session, {.address = server.Url("/stream")}).body, "");
  session.SetBodyLimit(100000);
  EXPECT_EQ(Fetch(session, {.address = server.Url("/stream")}).body, std::string(100000, 'y'));
}

// ---- https -----------------------------------------------------------------

class HttpsTest : public DriverTest {
 protected:
  void SetUp() override {
    cert = dir.Path() + "/cert.pem";
    key = dir.Path() + "/key.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // An SSLServer replaces the default plain server. Url() would build an http address, so the
    // https address is assembled from Port() by hand.
    server = std::make_unique<HttpServer>(
        std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
    server->Server().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("over tls", "text/plain");
    });
    server->Start();
    address = "https://127.0.0.1:" + std::to_string(server->Port()) + "/secret";
  }

  test::TempDir dir;
  std::string cert, key, address;
  std::unique_ptr<HttpServer> server;
};

INSTANTIATE_TEST_SUITE_P(Drivers, HttpsTest, kDrivers, NameOf);

// TimedFetch, the call the program makes, also tells the host why.
TEST_P(HttpsTest, UntrustedCertificateFailsTheExchange) {
  // This session gets no certificate argument, so the self-signed certificate is not accepted.
  WebSession session;
  std::vector<Text> reasons;
  session.SetReports(
      {.requestFailed = [&](const Text&, const Text& reason) { reasons.push_back(reason); }});
  const BlockReply reply = Fetch(session, {.address = address});
  EXPECT_EQ(reply.status, "Velmora_OK");
  EXPECT_EQ(reply.header, kSpaces);
  EXPECT_EQ(reply.body, "");
  if (GetParam() == test::Driver::kTimedFetch) {
    EXPECT_EQ(reasons,
              std::vector<Text>{"证书无效 (SSL peer certificate or SSH remote key was not OK)"});
  }
}

TEST_P(HttpsTest, TrustedCertificateGivesTheBody) {
  // The generated certificate goes in as the second argument, with an empty first argument where
  // the other tests pass a cookie file.
  WebSession session("", cert);
  const BlockReply reply = Fetch(session, {.address = address});
  EXPECT_EQ(reply.body, "over tls");
  EXPECT_EQ(reply.header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.header;
}

}  // namespace
}  // namespace xl
