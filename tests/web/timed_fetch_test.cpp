#include "web/timed_fetch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <iterator>
#include <thread>

#include "text/stream.hpp"
#include "web_support.hpp"

namespace xl {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using test::RawAnswer;
using test::RawRequest;
using test::RawServer;

const std::string kSpaces(1024, ' ');

// Answers by path: /slow waits 300 ms, /late 1500 ms, /hang... never answers.
RawAnswer Answer(const RawRequest& r) {
  const std::size_t start = r.head.find(' ') + 1;
  const std::string path = r.head.substr(start, r.head.find(' ', start) - start);
  if (path.rfind("/hang", 0) == 0) return {.kind = RawAnswer::kHang};
  if (path == "/slow")
    return {.bytes = test::HttpResponse("slow page"), .delay = milliseconds(300)};
  if (path == "/late")
    return {.bytes = test::HttpResponse("late page"), .delay = milliseconds(1500)};
  if (path == "/missing") return {.bytes = test::HttpResponse("no such page", "404 Not Found")};
  return {.bytes = test::HttpResponse("page " + path)};
}

class TimedFetchTest : public ::testing::Test {
 protected:
  RawServer server{Answer};
  WebSession session;
  test::CountingHost host;

  Bytes Get(const std::string& path, seconds timeout = seconds(0), Text* header = nullptr) {
    return TimedFetch(session, host, {.address = server.Url(path), .timeout = timeout}, header);
  }
};

TEST_F(TimedFetchTest, ReturnsTheBodyAndTheHeaderText) {
  Text header = "untouched";
  EXPECT_EQ(Get("/a", seconds(0), &header), "page /a");
  EXPECT_EQ(header, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n");
  // An error page is a page: the status is not looked at.
  EXPECT_EQ(Get("/missing", seconds(0), &header), "no such page");
  EXPECT_EQ(header.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

TEST_F(TimedFetchTest, PostGoesOutWithItsBody) {
  const Bytes body = TimedFetch(
      session, host, {.address = server.Url("/save"), .verb = "POST", .body = "t=\xB1\xEA"});
  EXPECT_EQ(body, "page /save");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].body, "t=\xB1\xEA");
}

TEST_F(TimedFetchTest, FailuresGiveEmptyBodyAndTheirHeaderText) {
  Text header = "untouched";
  EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/p"), .verb = "PUT"}, &header), "");
  EXPECT_EQ(header, "");
  EXPECT_TRUE(server.Requests().empty());
  header = "untouched";
  EXPECT_EQ(TimedFetch(session, host, {.address = test::UnusedAddress()}, &header), "");
  EXPECT_EQ(header, kSpaces);
}

TEST_F(TimedFetchTest, PumpsTheHostsEventsWhileWaiting) {
  EXPECT_EQ(Get("/slow"), "slow page");
  // 300 ms in slices of about 10 ms.
  EXPECT_GE(host.calls, 10);
}

// A handler run by the pump may itself fetch; the inner call completes
// with its own block before the outer one resumes.
TEST_F(TimedFetchTest, NestedCallFromAnEventHandler) {
  Bytes inner;
  bool asked = false;
  host.onEvents = [&] {
    if (asked) return;
    asked = true;
    inner = Get("/inner");
  };
  EXPECT_EQ(Get("/slow"), "slow page");
  EXPECT_EQ(inner, "page /inner");
}

// The outer call's deadline counts from its own start: a nested call that
// outlasts it leaves the outer call timed out, although its reply came in
// meanwhile.
TEST_F(TimedFetchTest, NestedCallDoesNotExtendTheOuterDeadline) {
  Bytes inner;
  bool asked = false;
  host.onEvents = [&] {
    if (asked) return;
    asked = true;
    inner = Get("/late", seconds(5));
  };
  Text header = "untouched";
  EXPECT_EQ(Get("/slow", seconds(1), &header), "");
  EXPECT_EQ(header, "");
  EXPECT_EQ(inner, "late page");
  host.onEvents = nullptr;
  EXPECT_EQ(Get("/next"), "page /next");
}

// The deadline counts from the start of the call: events pumped all the
// time do not extend it. The late reply reaches nobody.
TEST_F(TimedFetchTest, TimeOutAbandonsTheRequest) {
  Text header = "untouched";
  const auto start = steady_clock::now();
  EXPECT_EQ(Get("/late", seconds(1), &header), "");
  const auto elapsed = steady_clock::now() - start;
  EXPECT_GE(elapsed, milliseconds(1000));
  EXPECT_LT(elapsed, milliseconds(1400));
  EXPECT_EQ(header, "");
  EXPECT_GE(host.calls, 50);
  EXPECT_EQ(Get("/next"), "page /next");
  EXPECT_EQ(Get("/slow"), "slow page");
}

TEST_F(TimedFetchTest, ServerThatNeverAnswersTimesOutAfterTenSecondsByDefault) {
  const auto start = steady_clock::now();
  EXPECT_EQ(Get("/hang"), "");
  const auto elapsed = steady_clock::now() - start;
  EXPECT_GE(elapsed, milliseconds(10000));
  EXPECT_LT(elapsed, milliseconds(11000));
}

// Another thread (a signal watcher, say) cancels: the wait ends at once,
// with nothing, and the next call is served as usual.
TEST_F(TimedFetchTest, CancelFromAnotherThreadEndsTheWaitAtOnce) {
  std::thread canceller([&] {
    while (server.Requests().empty()) std::this_thread::sleep_for(milliseconds(5));
    session.CancelRequests();
  });
  Text header = "untouched";
  const auto start = steady_clock::now();
  EXPECT_EQ(Get("/hang", seconds(0), &header), "");
  const auto elapsed = steady_clock::now() - start;
  canceller.join();
  EXPECT_LT(elapsed, milliseconds(5000));
  EXPECT_EQ(header, "");
  EXPECT_EQ(Get("/a"), "page /a");
}

// A cancel also ends a nested call and the call it interrupted (which is
// not driven while the nested call runs, so its request may not be out yet).
TEST_F(TimedFetchTest, CancelEndsNestedWaitsToo) {
  Bytes inner = "untouched";
  std::thread canceller;
  auto innerArrived = [this] {
    for (const RawRequest& r : server.Requests()) {
      if (r.head.rfind("GET /hang-inner ", 0) == 0) return true;
    }
    return false;
  };
  host.onEvents = [&] {
    if (canceller.joinable()) return;
    canceller = std::thread([&] {
      while (!innerArrived()) std::this_thread::sleep_for(milliseconds(5));
      session.CancelRequests();
    });
    inner = Get("/hang-inner");
  };
  const auto start = steady_clock::now();
  EXPECT_EQ(Get("/hang"), "");
  EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
  canceller.join();
  EXPECT_EQ(inner, "");
}

// A late reply goes nowhere: not into the next call on the same session,
// although it arrives while that call waits, and its cookies are not kept.
TEST(TimedFetchLateReply, NeverReachesTheNextCallOnTheSameSession) {
  RawServer server([](const RawRequest& r) {
    if (r.head.rfind("GET /late-login ", 0) == 0) {
      return RawAnswer{.bytes = test::HttpResponse("late", "200 OK", "Set-Cookie: sid=late\r\n"),
                       .delay = milliseconds(1500)};
    }
    if (r.head.rfind("GET /wait ", 0) == 0) {
      return RawAnswer{.bytes = test::HttpResponse("waited"), .delay = milliseconds(1000)};
    }
    return RawAnswer{.bytes = test::HttpResponse("page")};
  });
  WebSession session;
  test::CountingHost host;
  EXPECT_EQ(
      TimedFetch(session, host, {.address = server.Url("/late-login"), .timeout = seconds(1)}), "");
  EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/wait")}), "waited");
  EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/after")}), "page");
  const std::vector<RawRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, 2);  // the abandoned connection was closed
  EXPECT_EQ(requests[2].head.find("Cookie:"), std::string::npos) << requests[2].head;
}

int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// The wait runs on the calling thread: no thread is started for a call, and
// calls one after another share one kept-alive connection.
TEST_F(TimedFetchTest, NoThreadPerCallAndOneConnection) {
  EXPECT_EQ(Get("/a"), "page /a");  // the server's thread for the connection starts
  const int before = ThreadCount();
  int most = 0;
  host.onEvents = [&] { most = std::max(most, ThreadCount()); };
  EXPECT_EQ(Get("/slow"), "slow page");
  EXPECT_EQ(Get("/b"), "page /b");
  EXPECT_EQ(most, before);
  EXPECT_EQ(server.Connections(), 1);
}

// Destroying the session right after a time-out is quick and leaves no
// thread behind.
TEST(TimedFetchLifetime, NoThreadOutlivesTheSession) {
  std::thread([] {}).join();  // a sanitizer's helper thread starts with the first thread
  const int before = ThreadCount();
  const auto start = steady_clock::now();
  {
    RawServer server(Answer);
    test::CountingHost host;
    WebSession session;
    EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/hang"), .timeout = seconds(1)}),
              "");
    EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/a")}), "page /a");
  }
  EXPECT_LT(steady_clock::now() - start, milliseconds(3500));
  // A thread leaves the task list a moment after it has let go of the session.
  for (int i = 0; i < 100 && ThreadCount() != before; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(ThreadCount(), before);
}

// A reply that comes after the time-out stores no cookies. The server
// answers a moment after TimedFetch has given up, while the session lives
// on; once the reply has had time to arrive, one more call on the same
// session carries no cookie of it, and the cookie file holds none.
TEST(TimedFetchCookies, LateReplyStoresNoCookies) {
  test::TempDir dir;
  const std::string file = dir.Path() + "/cookies.txt";
  std::promise<void> sent;
  std::future<void> replied = sent.get_future();
  RawServer server([&sent](const RawRequest& r) {
    if (r.head.rfind("GET /late-login ", 0) != 0)
      return RawAnswer{.bytes = test::HttpResponse("page")};
    std::this_thread::sleep_for(milliseconds(1300));
    sent.set_value();
    return RawAnswer{
        .bytes = test::HttpResponse(
            "welcome", "200 OK", "Set-Cookie: late=1; Max-Age=86400\r\nSet-Cookie: sid=late\r\n")};
  });
  WebSession session(file);
  test::CountingHost host;
  EXPECT_EQ(
      TimedFetch(session, host, {.address = server.Url("/late-login"), .timeout = seconds(1)}), "");
  replied.wait();
  std::this_thread::sleep_for(milliseconds(200));  // the reply's bytes on their way
  EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/next")}), "page");
  const RawRequest next = server.Requests().back();
  EXPECT_EQ(next.head.rfind("GET /next ", 0), 0u);
  EXPECT_EQ(next.head.find("Cookie:"), std::string::npos) << next.head;
  EXPECT_EQ(ReadWholeFile(file).find("late"), std::string::npos) << ReadWholeFile(file);
}

// Why a call got no response, as the host is told: curl's text in brackets
// after the common reasons in Chinese. A cancel is no failure to explain.
TEST(TimedFetchReasons, EachFailureSaysWhyInChinese) {
  RawServer server(Answer);
  WebSession session;
  test::CountingHost host;
  std::vector<std::pair<Text, Text>> reports;
  session.SetReports({.requestFailed = [&](const Text& address, const Text& reason) {
    reports.emplace_back(address, reason);
  }});
  struct Case {
    std::string address;
    seconds timeout;
    Text reason;
  };
  const Case cases[] = {
      {test::UnusedAddress(), seconds(0), "连接被拒绝 (Couldn't connect to server)"},
      {server.Url("/hang"), seconds(1), "超时 (Timeout was reached)"},
      {"http://no-such-host.invalid/", seconds(0), "无法解析主机名 (Couldn't resolve host name)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    reports.clear();
    EXPECT_EQ(TimedFetch(session, host, {.address = c.address, .timeout = c.timeout}), "");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, c.address);
    EXPECT_EQ(reports[0].second, c.reason);
  }
  reports.clear();
  EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/a")}), "page /a");
  host.onEvents = [&] { session.CancelRequests(); };
  EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/hang")}), "");
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace xl
