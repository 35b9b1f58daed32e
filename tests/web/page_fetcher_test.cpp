#include "web/page_fetcher.hpp"

#include <gtest/gtest.h>

#include "web_support.hpp"

namespace xl {
namespace {

using test::BlockRequest;
using test::RawAnswer;
using test::RawRequest;
using test::RawServer;

const std::string kSpaces(1024, ' ');

class PageFetcherTest : public ::testing::Test {
 protected:
  WebSession session;
};

// The exchange behaves alike whichever driver runs it: PageFetcher on a
// request block, or TimedFetch on the calling thread.
class ExchangeTest : public ::testing::TestWithParam<test::Driver> {
 protected:
  BlockReply Fetch(WebSession& web, const BlockRequest& request, bool* result = nullptr) {
    return test::FetchThrough(GetParam(), web, request, result);
  }
  WebSession session;
};

INSTANTIATE_TEST_SUITE_P(Drivers, ExchangeTest,
                         ::testing::Values(test::Driver::kPageFetcher, test::Driver::kTimedFetch),
                         [](const auto& info) { return test::DriverName(info.param); });

// ---- the request block ---------------------------------------------------

TEST_F(PageFetcherTest, NoBlockIsAnEarlyStop) {
  EXPECT_FALSE(PageFetcher(session, nullptr));
}

TEST_F(PageFetcherTest, WrongMarkerLeavesTheBlockAsItWas) {
  RawServer server([](const RawRequest&) { return RawAnswer{}; });
  MemoryBlock block;
  test::WriteRequest(block, {.address = server.Url()}, "Velmora_");
  const Bytes before = block.Data();
  EXPECT_FALSE(PageFetcher(session, &block));
  EXPECT_EQ(block.Data(), before);
  EXPECT_TRUE(server.Requests().empty());
}

// Nothing goes out; PageFetcher leaves the block empty.
TEST_P(ExchangeTest, OtherVerbsSendNothing) {
  RawServer server([](const RawRequest&) { return RawAnswer{.bytes = test::HttpResponse("x")}; });
  for (const char* verb : {"PUT", "DELETE", "HEAD", " GET"}) {
    SCOPED_TRACE(verb);
    bool ok = true;
    const BlockReply reply = Fetch(session, {.address = server.Url(), .verb = verb}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reply.status, "");
    EXPECT_EQ(reply.header, "");
    EXPECT_EQ(reply.body, "");
  }
  EXPECT_TRUE(server.Requests().empty());
}

// A request that never got a response: "Velmora_OK", 1024 spaces, no body.
TEST_P(ExchangeTest, FailedExchangesReplyWithSpacesAndNoBody) {
  RawServer reset([](const RawRequest&) { return RawAnswer{.kind = RawAnswer::kReset}; });
  RawServer silentClose([](const RawRequest&) { return RawAnswer{.kind = RawAnswer::kClose}; });
  const std::string addresses[] = {
      test::UnusedAddress(),           // refused
      reset.Url("/page"),              // connection reset
      silentClose.Url("/page"),        // closed without a reply
      "http://127.0.0.1?q=1/x",        // query glued to the host
      "http://no-such-host.invalid/",  // name that does not resolve
      "http://127.0.0.1:99999/",       // no such port
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    bool ok = false;
    const BlockReply reply = Fetch(session, {.address = address}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(reply.status, "Velmora_OK");
    EXPECT_EQ(reply.header, kSpaces);
    EXPECT_EQ(reply.body, "");
  }
}

TEST_P(ExchangeTest, ErrorStatusHandsBackItsHeaderBlockAndPage) {
  const std::string page = "<html>\xC3\xBB\xD3\xD0 not here</html>";
  RawServer server([&](const RawRequest&) {
    return RawAnswer{.bytes = test::HttpResponse(page, "404 Not Found", "X-A: 1\n")};
  });
  const BlockReply reply = Fetch(session, {.address = server.Url("/gone")});
  EXPECT_EQ(reply.status, "Velmora_OK");
  // Header lines come back ending in CR LF whatever the server used.
  EXPECT_EQ(reply.header, "HTTP/1.1 404 Not Found\r\nContent-Length: " +
                              std::to_string(page.size()) + "\r\nX-A: 1\r\n\r\n");
  EXPECT_EQ(reply.body, page);
}

TEST_P(ExchangeTest, HeaderBlockOver1023BytesBecomesSpaces) {
  const std::string body(3000, 'b');
  // Pads the header block to an exact size: the status line and the
  // Content-Length line take 38 bytes, the empty line 2.
  auto blockOfSize = [&](std::size_t size) {
    const std::string fixed = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n";
    const std::size_t pad = size - fixed.size() - 2 - std::string("X-Pad: \r\n").size();
    return fixed + "X-Pad: " + std::string(pad, 'p') + "\r\n\r\n";
  };
  RawServer server([&](const RawRequest& r) {
    const std::size_t size = r.head.find("GET /1023") == 0 ? 1023 : 1024;
    return RawAnswer{.bytes = blockOfSize(size) + body};
  });
  const BlockReply fits = Fetch(session, {.address = server.Url("/1023")});
  EXPECT_EQ(fits.header, blockOfSize(1023));
  EXPECT_EQ(fits.body, body);
  const BlockReply over = Fetch(session, {.address = server.Url("/1024")});
  EXPECT_EQ(over.status, "Velmora_OK");
  EXPECT_EQ(over.header, kSpaces);
  EXPECT_EQ(over.body, body);
}

// ---- the request on the wire -----------------------------------------------

const std::string kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";

struct WireCase {
  const char* name;
  std::string verb;
  std::string path;     // appended to the server's address
  std::string headers;  // extra header lines
  std::string body;
  std::string expectedLines;  // after Host and User-Agent; "@" = the address
  std::string expectedBody;
};

TEST_P(ExchangeTest, RequestBytesOnTheWire) {
  const std::string agent = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n";
  const std::string longBody(300000, 'z');
  const WireCase cases[] = {
      {"plain GET", "", "/list.asp?page=2", "", "",
       kAccept + "Referer: @\r\nAccept-Language: zh-cn\r\n", ""},
      {"GET in any case", "get", "/", "", "ignored body",
       kAccept + "Referer: @\r\nAccept-Language: zh-cn\r\n", ""},
      {"POST with body", "post", "/save", "", "a=1&b=\xD6\xD0",
       kAccept + "Referer: @\r\nAccept-Language: zh-cn\r\nContent-Type: "
                 "application/x-www-form-urlencoded\r\n"
                 "Content-Length: 8\r\n",
       "a=1&b=\xD6\xD0"},
      // A length of 0, no type: strict servers answer a POST without a length by 411.
      {"POST with empty body", "POST", "/empty", "", "",
       kAccept + "Referer: @\r\nAccept-Language: zh-cn\r\nContent-Length: 0\r\n", ""},
      {"caller's headers suppress the defaults", "POST", "/h",
       "accept: text/html\r\nREFERER: http://elsewhere/\r\naccept-language: en\r\n"
       "content-type: text/plain\r\nX-Empty:\r\n",
       "hello",
       "accept: text/html\r\nREFERER: http://elsewhere/\r\naccept-language: en\r\n"
       "content-type: text/plain\r\nX-Empty:\r\nContent-Length: 5\r\n",
       "hello"},
      {"caller's lines first, then the missing defaults", "GET", "/", "Cookie2: x\r\n", "",
       "Cookie2: x\r\n" + kAccept + "Referer: @\r\nAccept-Language: zh-cn\r\n", ""},
      // Two-byte characters in the caller's lines: names are still found in
      // any case, but never starting at a trail byte ("\xB0R" is one character).
      {"GBK in the caller's lines", "GET", "/", "X-Note: \xD6\xD0\xB0Referer: \r\naccept: a\r\n",
       "", "X-Note: \xD6\xD0\xB0Referer: \r\naccept: a\r\nReferer: @\r\nAccept-Language: zh-cn\r\n",
       ""},
      // Large enough for libcurl to want "Expect: 100-continue" of its own.
      {"long POST body", "POST", "/long", "", longBody,
       kAccept + "Referer: @\r\nAccept-Language: zh-cn\r\nContent-Type: "
                 "application/x-www-form-urlencoded\r\n"
                 "Content-Length: 300000\r\n",
       longBody},
  };
  RawServer server([](const RawRequest&) { return RawAnswer{.bytes = test::HttpResponse("ok")}; });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  std::size_t seen = 0;
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = server.Url(c.path);
    const BlockReply reply =
        Fetch(session, {.address = address, .verb = c.verb, .headers = c.headers, .body = c.body});
    EXPECT_EQ(reply.body, "ok");
    const std::vector<RawRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), seen + 1);
    const RawRequest& got = requests[seen++];
    std::string lines = c.expectedLines;
    if (const std::size_t at = lines.find('@'); at != std::string::npos)
      lines.replace(at, 1, address);
    const std::string verb = c.verb.empty() ? "GET" : c.verb;
    EXPECT_EQ(got.head, verb + " " + c.path + " HTTP/1.1\r\n" + host + agent + lines + "\r\n");
    EXPECT_EQ(got.body, c.expectedBody);
  }
}

TEST_P(ExchangeTest, PathBytesARequestLineCannotCarryArePercentEncoded) {
  RawServer server([](const RawRequest&) { return RawAnswer{.bytes = test::HttpResponse("ok")}; });
  Fetch(session, {.address = server.Url("/a b/\xD6\xD0.html?k=\xCE\xC4")});
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].head.substr(0, 41), "GET /a%20b/%D6%D0.html?k=%CE%C4 HTTP/1.1\r");
}

TEST_P(ExchangeTest, SequentialRequestsReuseTheConnection) {
  RawServer server([](const RawRequest&) { return RawAnswer{.bytes = test::HttpResponse("ok")}; });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(session, {.address = server.Url("/k")}).body, "ok");
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(server.Connections(), 1);
}

TEST_P(ExchangeTest, ProxyFieldSendsTheRequestThroughThatHttpProxy) {
  RawServer proxy([](const RawRequest&) { return RawAnswer{.bytes = test::HttpResponse("via")}; });
  const std::string proxyField = "127.0.0.1:" + std::to_string(proxy.Port());
  const BlockReply reply =
      Fetch(session, {.address = "http://Site.Example:81/a?b=1", .proxy = proxyField});
  EXPECT_EQ(reply.body, "via");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].head.rfind("GET http://site.example:81/a?b=1 HTTP/1.1\r\n", 0), 0u)
      << proxy.Requests()[0].head;

  // Blanks only (half- and full-width): a direct connection.
  RawServer direct(
      [](const RawRequest&) { return RawAnswer{.bytes = test::HttpResponse("direct")}; });
  EXPECT_EQ(Fetch(session, {.address = direct.Url("/d"), .proxy = " \xA1\xA1 "}).body, "direct");
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_P(ExchangeTest, CredentialsAnswerTheServersChallenge) {
  test::HttpServer server;
  server.Server().Get("/private", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") == "Basic dXNlcjpwIHc=") {
      res.set_content("welcome", "text/plain");
    } else {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"back end\"");
      res.set_content("denied", "text/plain");
    }
  });
  server.Start();
  WebSession web;  // closes its kept-alive connection before the server stops
  const std::string address = server.Url("/private");
  EXPECT_EQ(Fetch(web, {.address = address, .userName = "user", .password = "p w"}).body,
            "welcome");
  // Names made of blanks are not credentials.
  EXPECT_EQ(Fetch(web, {.address = address, .userName = "  ", .password = " "}).body, "denied");
  EXPECT_EQ(Fetch(web, {.address = address}).body, "denied");
}

// ---- redirections and credentials -------------------------------------------

// A back end that wants Basic credentials "user:pw": 401 with a challenge
// unless the request carries them.
RawAnswer WantsCredentials(const RawRequest& r) {
  if (r.head.find("\r\nAuthorization: Basic dXNlcjpwdw==\r\n") != std::string::npos) {
    return RawAnswer{.bytes = test::HttpResponse("welcome")};
  }
  return RawAnswer{.bytes = test::HttpResponse("denied", "401 Unauthorized",
                                               "WWW-Authenticate: Basic realm=\"x\"\r\n")};
}

// User name and password go to the origin they were given for, never along a
// redirection to another port (or host, or scheme), as browsers do.
TEST_P(ExchangeTest, CredentialsStayWithTheirOrigin) {
  RawServer other(WantsCredentials);
  RawServer first([&](const RawRequest& r) {
    if (r.head.rfind("GET /away ", 0) == 0) {
      return RawAnswer{.bytes = test::HttpResponse("", "302 Found",
                                                   "Location: " + other.Url("/private") + "\r\n")};
    }
    if (r.head.rfind("GET /home ", 0) == 0) {
      return RawAnswer{.bytes = test::HttpResponse("", "302 Found", "Location: /private\r\n")};
    }
    return WantsCredentials(r);
  });
  EXPECT_EQ(
      Fetch(session, {.address = first.Url("/home"), .userName = "user", .password = "pw"}).body,
      "welcome");
  EXPECT_EQ(
      Fetch(session, {.address = first.Url("/away"), .userName = "user", .password = "pw"}).body,
      "denied");
  // An Authorization line of the caller's own stays behind as well.
  EXPECT_EQ(Fetch(session, {.address = first.Url("/away"),
                            .headers = "Authorization: Basic dXNlcjpwdw==\r\n"})
                .body,
            "denied");
  ASSERT_FALSE(other.Requests().empty());
  for (const RawRequest& r : other.Requests()) {
    EXPECT_EQ(r.head.find("Authorization"), std::string::npos) << r.head;
  }
}

// A login's POST body and the session cookie never follow a redirection to
// another port: a 307 or 308 there is not followed at all (its reply is the
// answer), a 302 arrives as a GET without them. The same origin still gets both.
TEST_P(ExchangeTest, LoginDataAndCookiesStayWithTheirOrigin) {
  RawServer other(
      [](const RawRequest&) { return RawAnswer{.bytes = test::HttpResponse("elsewhere")}; });
  RawServer site([&](const RawRequest& r) {
    if (r.head.rfind("GET /set ", 0) == 0) {
      return RawAnswer{.bytes = test::HttpResponse("set", "200 OK", "Set-Cookie: sid=secret\r\n")};
    }
    // /to-other/STATUS and /to-self/STATUS redirect with that status.
    const std::size_t start = r.head.find(' ') + 1;
    const std::string path = r.head.substr(start, r.head.find(' ', start) - start);
    const std::size_t slash = path.rfind('/');
    if (slash == 0) return RawAnswer{.bytes = test::HttpResponse("home " + r.body)};
    const std::string status = path.substr(slash + 1);
    const std::string to = path.rfind("/to-other/", 0) == 0 ? other.Url("/landing") : "/landing";
    return RawAnswer{
        .bytes = test::HttpResponse("moved", status + " Moved", "Location: " + to + "\r\n")};
  });
  ASSERT_EQ(Fetch(session, {.address = site.Url("/set")}).body, "set");

  struct Case {
    std::string path, verb, body;  // reply body expected
  };
  const Case cases[] = {{"/to-other/307", "POST", "moved"},
                        {"/to-other/308", "POST", "moved"},
                        {"/to-other/302", "POST", "elsewhere"},
                        {"/to-other/302", "GET", "elsewhere"},
                        {"/to-self/307", "POST", "home user=admin&pwd=x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb + " " + c.path);
    const BlockReply reply =
        Fetch(session, {.address = site.Url(c.path), .verb = c.verb, .body = "user=admin&pwd=x"});
    EXPECT_EQ(reply.body, c.body);
  }
  // Two of the cases reached the other port, each a bare GET.
  const std::vector<RawRequest> elsewhere = other.Requests();
  EXPECT_EQ(elsewhere.size(), 2u);
  for (const RawRequest& r : elsewhere) {
    EXPECT_EQ(r.head.rfind("GET /landing ", 0), 0u) << r.head;
    EXPECT_EQ(r.head.find("Cookie:"), std::string::npos) << r.head;
    EXPECT_EQ(r.body, "");
  }
  // The same origin got the POST again, with its cookie.
  const RawRequest last = site.Requests().back();
  EXPECT_EQ(last.head.rfind("POST /landing ", 0), 0u) << last.head;
  EXPECT_NE(last.head.find("\r\nCookie: sid=secret\r\n"), std::string::npos) << last.head;
}

// ---- replies cut short ---------------------------------------------------------

struct CutCase {
  const char* name;
  std::string reply;  // sent, then the connection is closed
  std::string header;
  std::string body;
};

// A body that ends early because the server closed the connection: the
// bytes that arrived and the header block. A header block that ends early
// is no reply.
TEST_P(ExchangeTest, ReplyCutShortGivesWhatArrived) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const CutCase cases[] = {
      {"shorter than its length", head + std::string(40, 'a'), head, std::string(40, 'a')},
      {"nothing of its body", head, head, ""},
      {"chunks cut off", chunkedHead + "5\r\nhello\r\n3\r\nab", chunkedHead, "helloab"},
      {"header block cut off", "HTTP/1.1 200 OK\r\nContent-Le", kSpaces, ""},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(
        [&](const RawRequest&) { return RawAnswer{.bytes = c.reply, .closeAfter = true}; });
    const BlockReply reply = Fetch(session, {.address = server.Url("/cut")});
    EXPECT_EQ(reply.status, "Velmora_OK");
    EXPECT_EQ(reply.header, c.header);
    EXPECT_EQ(reply.body, c.body);
  }
}

}  // namespace
}  // namespace xl
