// Retry-After, the per-host connection limit and the minimum gap between
// requests, against servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "web/timed_fetch.hpp"
#include "web_support.hpp"

namespace xl {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;
using test::RawAnswer;
using test::RawRequest;
using test::RawServer;

// An HTTP date (IMF-fixdate) for a time.
std::string HttpDate(system_clock::time_point when) {
  const std::time_t t = system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// A whole second 0.5 to 1.5 s ahead: the pause a date asks for is then at
// least half a second, whatever the fraction of the current second.
system_clock::time_point WholeSecondAhead() {
  const auto now = system_clock::now();
  const auto whole = std::chrono::floor<seconds>(now);
  return whole + (now - whole < milliseconds(500) ? seconds(1) : seconds(2));
}

struct RefusalCase {
  std::string name;
  std::string verb;
  std::string status;  // of the refusals
  // The Retry-After value of a refusal ("" = no such line), made when it is
  // sent; earliest: when it asks the client to come back.
  std::function<std::string(system_clock::time_point* earliest)> retryAfter;
  int refusals = 1;  // the server refuses this many requests, then answers "welcome"
  int requests = 1;  // that the client makes
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

std::string NoLine(system_clock::time_point*) {
  return "";
}

std::function<std::string(system_clock::time_point*)> Line(std::string value) {
  return [value](system_clock::time_point*) { return value; };
}

std::string OneSecond(system_clock::time_point* earliest) {
  *earliest = system_clock::now() + seconds(1);
  return "1";
}

std::string DateAhead(system_clock::time_point* earliest) {
  *earliest = WholeSecondAhead();
  return HttpDate(*earliest);
}

class RetryAfterTest : public ::testing::TestWithParam<RefusalCase> {};

// Where the client asks again, every answer comes 600 ms late and the
// call's time-out is 1 s: a retry that shared the first request's deadline,
// or that counted the pause in it, would time out.
TEST_P(RetryAfterTest, AsksOnceMoreOnlyWhenToldWhenAndSoon) {
  const RefusalCase& c = GetParam();
  std::mutex mutex;
  int answered = 0;
  std::vector<system_clock::time_point> arrived;
  std::vector<system_clock::time_point> earliest;  // when each refusal said to come back
  const milliseconds late(c.requests > 1 ? 600 : 0);
  RawServer server([&](const RawRequest&) {
    std::unique_lock lock(mutex);
    arrived.push_back(system_clock::now());
    const bool refuse = answered++ < c.refusals;
    lock.unlock();
    std::this_thread::sleep_for(late);
    if (!refuse) return RawAnswer{.bytes = test::HttpResponse("welcome")};
    lock.lock();
    const std::string value = c.retryAfter(&earliest.emplace_back());
    return RawAnswer{.bytes = test::HttpResponse(
                         "busy", c.status, value.empty() ? "" : "Retry-After: " + value + "\r\n")};
  });
  WebSession session;
  test::CountingHost host;
  Text header = "untouched";
  std::vector<seconds> pauses;
  const FetchResult result =
      TimedFetchWithStatus(session, host,
                           {.address = server.Url("/save"),
                            .verb = c.verb,
                            .body = "t=1",
                            .timeout = seconds(1),
                            .onPause = [&](seconds pause) { pauses.push_back(pause); }},
                           &header);

  const std::vector<RawRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.requests));
  for (const RawRequest& r : requests) EXPECT_EQ(r.body, c.verb == "POST" ? "t=1" : "");
  const bool welcomed = c.requests > c.refusals;
  const std::string status = welcomed ? "200 OK" : c.status;
  EXPECT_EQ(result.status, std::stol(status));
  EXPECT_EQ(result.body, welcomed ? "welcome" : "busy");
  EXPECT_EQ(header.rfind("HTTP/1.1 " + status + "\r\n", 0), 0u) << header;
  EXPECT_EQ(result.refused, !welcomed && status != "500 Internal Server Error");
  // The caller hears of each pause taken, in whole seconds rounded up (a
  // date ahead asks for 0.5 to 1.5 s).
  ASSERT_EQ(pauses.size(), c.requests > 1 ? 1u : 0u);
  if (c.requests > 1) {
    EXPECT_GE(pauses[0], seconds(1));
    EXPECT_LE(pauses[0], seconds(2));
    std::lock_guard lock(mutex);
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(arrived[1] - earliest[0]).count(), 0)
        << "ms after the time the server named";
  }
}

const RefusalCase kRefusalCases[] = {
    {"NoRetryAfter", "", "429 Too Many Requests", NoLine},
    {"Unreadable", "", "503 Service Unavailable", Line("soon")},
    {"SecondsOverTheCap", "", "429 Too Many Requests", Line("61")},
    {"DateOverTheCap", "", "503 Service Unavailable",
     [](system_clock::time_point*) { return HttpDate(system_clock::now() + seconds(120)); }},
    {"OtherStatus", "", "500 Internal Server Error", Line("1")},
    {"Seconds", "", "429 Too Many Requests", OneSecond, 1, 2},
    {"DateForAPost", "POST", "503 Service Unavailable", DateAhead, 1, 2},
    {"SecondRefusalIsTheAnswer", "", "429 Too Many Requests", OneSecond, 2, 2},
};
INSTANTIATE_TEST_SUITE_P(Refusals, RetryAfterTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return info.param.name; });

// The pause pumps the host's events, and a cancel seen there ends it at
// once: the call ends as a cancelled one, and the server is not asked again.
TEST(RetryAfterPause, PumpsEventsAndEndsOnCancel) {
  std::atomic<bool> refused{false};
  RawServer server([&](const RawRequest&) {
    refused = true;
    return RawAnswer{
        .bytes = test::HttpResponse("busy", "503 Service Unavailable", "Retry-After: 30\r\n")};
  });
  WebSession session;
  test::CountingHost host;
  steady_clock::time_point pauseSeen{};
  host.onEvents = [&] {
    if (!refused) return;
    // A while after the refusal went out: the client is in its pause.
    if (pauseSeen == steady_clock::time_point{}) pauseSeen = steady_clock::now();
    if (steady_clock::now() - pauseSeen > milliseconds(200)) session.CancelRequests();
  };
  Text header = "untouched";
  const auto start = steady_clock::now();
  const FetchResult result =
      TimedFetchWithStatus(session, host, {.address = server.Url("/busy")}, &header);
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  EXPECT_EQ(result.failure, "请求已取消");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.body, "");
  EXPECT_EQ(header, "");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// A host for worker threads: nothing to pump.
class QuietHost : public EventHost {
 public:
  void ProcessEvents() override {}
};

// Runs fetch(i) on `threads` threads at once.
void OnThreads(int threads, const std::function<void(int)>& fetch) {
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back(fetch, i);
  for (std::thread& worker : workers) worker.join();
}

struct LimitCase {
  std::string name;
  std::optional<int> connections;  // none: the session's default
  int expected;
};

class ConnectionLimitTest : public ::testing::TestWithParam<LimitCase> {};

// Eight threads fetch from one host with the same session: the server never
// sees more connections open at once than the limit (idle kept ones
// included), and the fetches do go side by side up to it.
TEST_P(ConnectionLimitTest, EightThreadsNeverOpenMoreThanTheLimit) {
  const LimitCase& c = GetParam();
  RawServer server([](const RawRequest& r) {
    return RawAnswer{.bytes = test::HttpResponse("page " + std::to_string(r.connection)),
                     .delay = milliseconds(30)};
  });
  WebSession session;
  if (c.connections) session.SetHostLimits({.connections = *c.connections});
  EXPECT_EQ(session.GetHostLimits().connections, c.expected);
  std::atomic<int> answered{0};
  OnThreads(8, [&](int thread) {
    QuietHost host;
    for (int i = 0; i < 5; ++i) {
      const FetchResult result = TimedFetchWithStatus(
          session, host, {.address = server.Url("/t" + std::to_string(thread))});
      if (result.status == 200) ++answered;
    }
  });
  EXPECT_EQ(answered, 40);
  EXPECT_EQ(server.MostOpenAtOnce(), c.expected);
  EXPECT_LE(server.OpenNow(), c.expected);
}

void PrintTo(const LimitCase& c, std::ostream* out) {
  *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Limits, ConnectionLimitTest,
                         ::testing::Values(LimitCase{"Default", std::nullopt, 4},
                                           LimitCase{"Two", 2, 2}),
                         [](const auto& info) { return info.param.name; });

// With one connection allowed, a call waits while another thread's request
// to that host is under way. The wait is outside its time limit: it goes
// once the place is free, however long that took; a cancel ends the wait.
TEST(HostLimits, WaitForAPlaceIsOutsideTheTimeLimitAndEndsOnCancel) {
  RawServer server([](const RawRequest& r) {
    if (r.head.rfind("GET /hang", 0) == 0) return RawAnswer{.kind = RawAnswer::kHang};
    return RawAnswer{.bytes = test::HttpResponse("page")};
  });
  WebSession session;
  session.SetHostLimits({.connections = 1});
  std::thread holder([&] {
    QuietHost host;
    EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/hang"), .timeout = seconds(2)}),
              "");
  });
  while (server.Requests().empty()) std::this_thread::sleep_for(milliseconds(5));

  test::CountingHost host;
  const auto start = steady_clock::now();
  const FetchResult waited =
      TimedFetchWithStatus(session, host, {.address = server.Url("/waits"), .timeout = seconds(1)});
  holder.join();
  EXPECT_GE(steady_clock::now() - start, milliseconds(1500));
  EXPECT_EQ(waited.status, 200) << waited.failure;
  EXPECT_EQ(waited.body, "page");
  EXPECT_GE(host.calls, 50);  // the wait pumped events all along

  std::thread holder2([&] {
    QuietHost quiet;
    EXPECT_EQ(TimedFetch(session, quiet, {.address = server.Url("/hang2"), .timeout = seconds(30)}),
              "");
  });
  while (server.Requests().size() < 3) std::this_thread::sleep_for(milliseconds(5));
  host.onEvents = [&] { session.CancelRequests(); };  // ends the holder's wait too
  const FetchResult cancelled =
      TimedFetchWithStatus(session, host, {.address = server.Url("/waits")});
  holder2.join();
  EXPECT_EQ(cancelled.failure, "请求已取消");
  EXPECT_EQ(cancelled.reach, FetchResult::Reach::kNotSent);
  EXPECT_EQ(server.Requests().size(), 3u);

  host.onEvents = nullptr;
  EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/after")}), "page");
}

// A request waiting for the host's gap has not started yet: a gap longer
// than the time limit fails nothing (it failed the second request, which
// had sent nothing, while the site saw no request at all).
TEST(HostLimits, GapLongerThanTheTimeLimitFailsNothing) {
  RawServer server(
      [](const RawRequest&) { return RawAnswer{.bytes = test::HttpResponse("page")}; });
  WebSession session;
  session.SetHostLimits({.connections = 4, .minGap = milliseconds(3000)});
  test::CountingHost host;
  for (int i = 0; i < 2; ++i) {
    const FetchResult result = TimedFetchWithStatus(
        session, host, {.address = server.Url("/p" + std::to_string(i)), .timeout = seconds(1)});
    EXPECT_EQ(result.status, 200) << result.failure;
  }
  const std::vector<RawRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GE(requests[1].arrived - requests[0].arrived, milliseconds(2980));
}

// The arrivals at the server between from and the first request for path.
std::vector<std::string> ArrivedBefore(const std::vector<RawRequest>& requests,
                                       steady_clock::time_point from, const std::string& path) {
  std::vector<RawRequest> sorted = requests;
  std::sort(sorted.begin(), sorted.end(),
            [](const RawRequest& a, const RawRequest& b) { return a.arrived < b.arrived; });
  std::vector<std::string> before;
  for (const RawRequest& r : sorted) {
    const std::string line = r.head.substr(0, r.head.find(' ', 4));
    if (line == "GET " + path) return before;
    if (r.arrived > from) before.push_back(line);
  }
  return {"no request for " + path};
}

// Fetches ahead hold no place while they wait for their turn at the gap,
// and take no turn while a request of the run waits: one that comes while
// eight of them keep the host busy goes at the next turn, not behind every
// fetch ahead queued before it.
TEST(HostLimits, RunRequestTakesTheNextTurnBeforeFetchesAhead) {
  RawServer server(
      [](const RawRequest&) { return RawAnswer{.bytes = test::HttpResponse("page")}; });
  WebSession session;
  session.SetHostLimits({.connections = 4, .minGap = milliseconds(100)});
  std::atomic<bool> done{false};
  std::vector<std::thread> ahead;
  for (int i = 0; i < 8; ++i) {
    ahead.emplace_back([&] {
      QuietHost host;
      while (!done) {
        TimedFetchWithStatus(session, host, {.address = server.Url("/ahead"), .ahead = true});
      }
    });
  }
  while (server.Requests().size() < 3) std::this_thread::sleep_for(milliseconds(5));
  QuietHost host;
  const auto asked = steady_clock::now();
  const FetchResult result = TimedFetchWithStatus(session, host, {.address = server.Url("/run")});
  done = true;
  for (std::thread& t : ahead) t.join();
  EXPECT_EQ(result.status, 200) << result.failure;
  // At most the one whose turn had begun when the run asked.
  EXPECT_LE(ArrivedBefore(server.Requests(), asked, "/run").size(), 1u)
      << testing::PrintToString(ArrivedBefore(server.Requests(), asked, "/run"));
}

// A host whose events take a while to handle (a busy window).
class SlowPumpHost : public EventHost {
 public:
  void ProcessEvents() override { std::this_thread::sleep_for(milliseconds(40)); }
};

// When the one place at a host comes free, a request of the run that waits
// for it gets it before fetches ahead that waited longer, even though they
// look again sooner (the run's thread is busy with its events).
TEST(HostLimits, RunRequestOvertakesFetchesAheadWaitingForAPlace) {
  RawServer server([](const RawRequest& r) {
    const bool slow = r.head.rfind("GET /slow ", 0) == 0;
    return RawAnswer{.bytes = test::HttpResponse("page"), .delay = milliseconds(slow ? 400 : 0)};
  });
  WebSession session;
  session.SetHostLimits({.connections = 1});
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    QuietHost host;
    TimedFetchWithStatus(session, host, {.address = server.Url("/slow"), .ahead = true});
  });
  while (server.Requests().empty()) std::this_thread::sleep_for(milliseconds(5));
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      QuietHost host;
      TimedFetchWithStatus(session, host, {.address = server.Url("/ahead"), .ahead = true});
    });
  }
  std::this_thread::sleep_for(milliseconds(50));  // both wait for the place
  SlowPumpHost host;
  const auto asked = steady_clock::now();
  const FetchResult result = TimedFetchWithStatus(session, host, {.address = server.Url("/run")});
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(result.status, 200) << result.failure;
  EXPECT_EQ(ArrivedBefore(server.Requests(), asked, "/run"), std::vector<std::string>{});
  EXPECT_EQ(server.Requests().size(), 4u);
}

// A call made from the event pump of a call to the same host does not wait
// for the place its outer call holds (it would only time out); its extra
// connection closes when it ends.
TEST(HostLimits, NestedCallToTheSameHostGoesPastTheLimit) {
  RawServer server([](const RawRequest& r) {
    const bool slow = r.head.rfind("GET /slow ", 0) == 0;
    return RawAnswer{.bytes = test::HttpResponse(slow ? "slow" : "inner"),
                     .delay = milliseconds(slow ? 300 : 0)};
  });
  WebSession session;
  session.SetHostLimits({.connections = 1});
  test::CountingHost host;
  Bytes inner;
  bool asked = false;
  host.onEvents = [&] {
    if (asked) return;
    asked = true;
    inner = TimedFetch(session, host, {.address = server.Url("/inner"), .timeout = seconds(1)});
  };
  EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/slow")}), "slow");
  EXPECT_EQ(inner, "inner");
  host.onEvents = nullptr;
  for (int i = 0; i < 100 && server.OpenNow() > 1; ++i)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(server.OpenNow(), 1);
  EXPECT_EQ(TimedFetch(session, host, {.address = server.Url("/next")}), "inner");
  EXPECT_EQ(server.Connections(), 2);
}

// Connections kept open under a higher limit close as the next requests
// to the host end, until no more are open than the lower limit.
TEST(HostLimits, LoweredLimitClosesTheConnectionsBeyondIt) {
  RawServer server([](const RawRequest&) {
    return RawAnswer{.bytes = test::HttpResponse("page"), .delay = milliseconds(100)};
  });
  WebSession session;
  OnThreads(4, [&](int) {
    QuietHost host;
    EXPECT_EQ(TimedFetch(session, host, {.address = server.Url()}), "page");
  });
  ASSERT_EQ(server.OpenNow(), 4);
  session.SetHostLimits({.connections = 1});
  QuietHost host;
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(TimedFetch(session, host, {.address = server.Url()}), "page");
  for (int i = 0; i < 100 && server.OpenNow() > 1; ++i)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(server.OpenNow(), 1);
}

// Between the starts of two requests to one host at least the gap, whether
// they come one after another or from threads at once.
TEST(HostLimits, MinimumGapBetweenStarts) {
  RawServer server(
      [](const RawRequest&) { return RawAnswer{.bytes = test::HttpResponse("page")}; });
  WebSession session;
  const milliseconds gap(200);
  session.SetHostLimits({.connections = 4, .minGap = gap});
  EXPECT_EQ(session.GetHostLimits().minGap, gap);
  OnThreads(3, [&](int) {
    QuietHost host;
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(TimedFetch(session, host, {.address = server.Url()}), "page");
  });
  std::vector<steady_clock::time_point> starts;
  for (const RawRequest& r : server.Requests()) starts.push_back(r.arrived);
  ASSERT_EQ(starts.size(), 6u);
  std::sort(starts.begin(), starts.end());
  // Arrival, not start, is what the server sees: a little slack for the
  // request's way over the loopback.
  for (std::size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(starts[i] - starts[i - 1], gap - milliseconds(20)) << "request " << i;
  }
}

}  // namespace
}  // namespace xl
