// What a caller learns of a request beyond its answer: how far it got, when
// its bytes went out, a body given up early, and a stop that keeps anything
// more from being sent. Servers on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "web/timed_fetch.hpp"
#include "web_support.hpp"

namespace xl {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using test::RawAnswer;
using test::RawRequest;
using test::RawServer;
using Reach = FetchResult::Reach;

std::string PathOf(const RawRequest& r) {
  const std::size_t start = r.head.find(' ') + 1;
  return r.head.substr(start, r.head.find(' ', start) - start);
}

// /hang reads the request and never answers; /half announces 40 bytes and
// closes after 20; /big sends 100 bytes; /unsized ends its body by closing;
// /see-other answers 303 to /done.
RawAnswer Answer(const RawRequest& r) {
  const std::string path = PathOf(r);
  if (path == "/hang") return {.kind = RawAnswer::kHang};
  if (path == "/half") {
    return {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + std::string(20, 'h'),
            .closeAfter = true};
  }
  if (path == "/big") return {.bytes = test::HttpResponse(std::string(100, 'b'))};
  if (path == "/unsized") {
    return {.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", .closeAfter = true};
  }
  if (path == "/see-other") {
    return {.bytes = test::HttpResponse("moved", "303 See Other", "Location: /done\r\n")};
  }
  return {.bytes = test::HttpResponse("page " + path)};
}

struct ReachCase {
  std::string name;
  std::string path;  // "" = a port where nothing listens
  Reach reach;
  bool whole;
  long status;
  std::string body;
};

void PrintTo(const ReachCase& c, std::ostream* out) {
  *out << c.name;
}

class ReachTest : public ::testing::TestWithParam<ReachCase> {};

// A POST, so "every byte" includes a body.
TEST_P(ReachTest, SaysHowFarTheRequestGotAndWhetherTheAnswerCameWhole) {
  const ReachCase& c = GetParam();
  RawServer server(Answer);
  WebSession session;
  session.SetBodyLimit(64);
  test::CountingHost host;
  const FetchResult result =
      TimedFetchWithStatus(session, host,
                           {.address = c.path.empty() ? test::UnusedAddress() : server.Url(c.path),
                            .verb = "POST",
                            .body = "title=1",
                            .timeout = seconds(1)});
  EXPECT_EQ(result.reach, c.reach);
  EXPECT_EQ(result.whole, c.whole);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.body, c.body);
  EXPECT_EQ(result.bytesToSend, 7);
  EXPECT_EQ(result.bytesSent, c.reach == Reach::kSent ? 7 : 0);
  EXPECT_EQ(result.failure.empty(), c.status != 0) << result.failure;
  EXPECT_FALSE(result.stopped);
  EXPECT_FALSE(result.abandoned);
}

const ReachCase kReachCases[] = {
    {"RefusedConnection", "", Reach::kNotSent, false, 0, ""},
    {"NeverAnswered", "/hang", Reach::kSent, false, 0, ""},
    {"BodyCutShort", "/half", Reach::kSent, false, 200, std::string(20, 'h')},
    {"BodyOverTheLimit", "/big", Reach::kSent, false, 0, ""},
    {"Answered", "/a", Reach::kSent, true, 200, "page /a"},
    {"BodyEndedByClosing", "/unsized", Reach::kSent, true, 200, "to the end"},
};
INSTANTIATE_TEST_SUITE_P(Ends, ReachTest, ::testing::ValuesIn(kReachCases),
                         [](const auto& info) { return info.param.name; });

// A server that reads the head of one request and then nothing more, so a
// large body fills the socket buffers and stops going out.
class StallingServer {
 public:
  StallingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 4) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char head[1024];
      ::recv(client, head, sizeof head, 0);
      released_.get_future().wait();
      ::close(client);
    });
  }
  ~StallingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    released_.set_value();
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/save"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::promise<void> released_;
  std::thread thread_;
};

// Time runs out while the body is still going out: part of it was written.
TEST(Reach, BodyThatStopsGoingOutIsPartlySent) {
  StallingServer server;
  WebSession session;
  test::CountingHost host;
  std::vector<SendStage> stages;
  const std::string body(64 << 20, 'x');
  const FetchResult result =
      TimedFetchWithStatus(session, host,
                           {.address = server.Url(),
                            .verb = "POST",
                            .body = body,
                            .timeout = seconds(1),
                            .onSend = [&](SendStage stage) { stages.push_back(stage); }});
  EXPECT_EQ(result.reach, Reach::kPartlySent);
  EXPECT_GT(result.bytesSent, 0);
  EXPECT_LT(result.bytesSent, result.bytesToSend);
  EXPECT_EQ(result.bytesToSend, static_cast<std::int64_t>(body.size()));
  EXPECT_FALSE(result.whole);
  EXPECT_EQ(stages, std::vector<SendStage>{SendStage::kStarting});
}

// kStarting comes before the first byte goes out (the byte waits for the
// callback), kWhole once the last one has; once per hop.
TEST(OnSend, StagesComeInOrderOncePerHop) {
  RawServer server(Answer);
  WebSession session;
  test::CountingHost host;
  std::vector<SendStage> stages;
  std::vector<std::size_t> seenAtStart;
  const FetchResult result =
      TimedFetchWithStatus(session, host,
                           {.address = server.Url("/see-other"),
                            .verb = "POST",
                            .body = "title=1",
                            .onSend = [&](SendStage stage) {
                              stages.push_back(stage);
                              if (stage != SendStage::kStarting) return;
                              std::this_thread::sleep_for(milliseconds(100));
                              seenAtStart.push_back(server.Requests().size());
                            }});
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "page /done");
  EXPECT_EQ(stages, (std::vector<SendStage>{SendStage::kStarting, SendStage::kWhole,
                                            SendStage::kStarting, SendStage::kWhole}));
  EXPECT_EQ(seenAtStart, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(result.reach, Reach::kSent);
  EXPECT_TRUE(result.whole);
}

// onBody hears the announced length before the body is read; saying no
// then gives the transfer up at once, though the body never comes.
TEST(OnBody, RefusingTheAnnouncedLengthGivesUpBeforeTheBody) {
  RawServer server([](const RawRequest& r) {
    if (PathOf(r) == "/huge") {
      return RawAnswer{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\nabc"};
    }
    return RawAnswer{.bytes = test::HttpResponse(std::string(5000, 's'))};
  });
  WebSession session;
  std::vector<Text> reported;
  session.SetReports(
      {.requestFailed = [&](const Text& address, const Text&) { reported.push_back(address); }});
  test::CountingHost host;
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  const auto budget = [&](std::int64_t received, std::int64_t expected) {
    calls.emplace_back(received, expected);
    return expected < 1000000;
  };
  Text header = "untouched";
  const auto start = steady_clock::now();
  const FetchResult refused = TimedFetchWithStatus(
      session, host, {.address = server.Url("/huge"), .timeout = seconds(5), .onBody = budget},
      &header);
  EXPECT_LT(steady_clock::now() - start, seconds(2));
  EXPECT_TRUE(refused.abandoned);
  EXPECT_FALSE(refused.whole);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.body, "");
  EXPECT_EQ(refused.failure, "已放弃接收回应");
  EXPECT_EQ(header, "");
  EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 104857600}}));
  EXPECT_TRUE(reported.empty());

  // Accepted: every call sees the length, the last one the whole body.
  calls.clear();
  const FetchResult taken =
      TimedFetchWithStatus(session, host, {.address = server.Url("/small"), .onBody = budget});
  EXPECT_TRUE(taken.whole);
  EXPECT_FALSE(taken.abandoned);
  EXPECT_EQ(taken.body.size(), 5000u);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), std::make_pair(std::int64_t{0}, std::int64_t{5000}));
  EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{5000}, std::int64_t{5000}));
}

// A host whose stop flag the test sets.
class StoppableHost : public EventHost {
 public:
  bool StopRequested() const override { return stop; }
  std::atomic<bool> stop{false};
};

// Where the stop comes from: the request's own flag (a worker's) or the
// host's (the run thread's).
enum class StopFrom { kRequest, kHost };

std::string StopName(const ::testing::TestParamInfo<StopFrom>& info) {
  return info.param == StopFrom::kRequest ? "RequestFlag" : "HostFlag";
}

class StopTest : public ::testing::TestWithParam<StopFrom> {
 protected:
  StoppableHost host;
  std::atomic<bool> flag{false};
  void Stop() { (GetParam() == StopFrom::kRequest ? flag : host.stop) = true; }
  FetchRequest Request(std::string address) {
    FetchRequest r{.address = std::move(address)};
    if (GetParam() == StopFrom::kRequest) r.stop = &flag;
    return r;
  }
};

// A POST refused for now with a pause of 30 s: the caller hears the pause's
// length; a stop in it ends the call at once, the refusal is the answer and
// the POST is not sent again.
TEST_P(StopTest, StopInARetryAfterPauseEndsItAndSendsNothingMore) {
  RawServer server([](const RawRequest&) {
    return RawAnswer{
        .bytes = test::HttpResponse("busy", "503 Service Unavailable", "Retry-After: 30\r\n")};
  });
  WebSession session;
  std::vector<seconds> pauses;
  FetchRequest request = Request(server.Url("/save"));
  request.verb = "POST";
  request.body = "title=1";
  request.onPause = [&](seconds pause) { pauses.push_back(pause); };
  std::thread stopper([&] {
    while (server.Requests().empty()) std::this_thread::sleep_for(milliseconds(5));
    std::this_thread::sleep_for(milliseconds(200));
    Stop();
  });
  Text header;
  const auto start = steady_clock::now();
  const FetchResult result = TimedFetchWithStatus(session, host, request, &header);
  stopper.join();
  EXPECT_LT(steady_clock::now() - start, seconds(3));
  EXPECT_EQ(pauses, std::vector<seconds>{seconds(30)});
  EXPECT_TRUE(result.stopped);
  EXPECT_TRUE(result.refused);
  EXPECT_TRUE(result.whole);
  EXPECT_EQ(result.status, 503);
  EXPECT_EQ(result.body, "busy");
  EXPECT_EQ(result.reach, Reach::kSent);
  EXPECT_EQ(header.rfind("HTTP/1.1 503 ", 0), 0u) << header;
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(server.Requests().size(), 1u);
}

// A stop ends the wait for a place at the host at once, and the request is
// never sent; after a stop a request goes only if it need not wait.
TEST_P(StopTest, StopEndsTheWaitForAPlaceAndNothingGoesOut) {
  RawServer server([](const RawRequest& r) {
    if (PathOf(r) == "/hang") return RawAnswer{.kind = RawAnswer::kHang};
    return RawAnswer{.bytes = test::HttpResponse("page")};
  });
  WebSession session;
  session.SetHostLimits({.connections = 1});
  std::thread holder([&] {
    EventHost quiet;
    TimedFetch(session, quiet, {.address = server.Url("/hang"), .timeout = seconds(3)});
  });
  while (server.Requests().empty()) std::this_thread::sleep_for(milliseconds(5));
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(200));
    Stop();
  });
  const auto start = steady_clock::now();
  const FetchResult waited = TimedFetchWithStatus(session, host, Request(server.Url("/waits")));
  EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
  stopper.join();
  EXPECT_TRUE(waited.stopped);
  EXPECT_EQ(waited.reach, Reach::kNotSent);
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(waited.failure, "请求已停止");

  // Already stopped when called (the run finishes the article in hand): the
  // request waits for nothing. With its place taken it ends at once unsent...
  const auto lateStart = steady_clock::now();
  const FetchResult late = TimedFetchWithStatus(session, host, Request(server.Url("/late")));
  EXPECT_LT(steady_clock::now() - lateStart, milliseconds(1000));
  EXPECT_TRUE(late.stopped);
  EXPECT_EQ(late.reach, Reach::kNotSent);
  EXPECT_EQ(server.Requests().size(), 1u);
  // ...and with its place free it goes.
  holder.join();
  const FetchResult free = TimedFetchWithStatus(session, host, Request(server.Url("/free")));
  EXPECT_FALSE(free.stopped);
  EXPECT_EQ(free.status, 200);
  EXPECT_EQ(server.Requests().size(), 2u);
}

// A stop once the request is on its way cuts nothing: the POST runs to its
// end and its answer is the result. The redirection it leads to is not
// followed: the redirecting answer is the result.
TEST_P(StopTest, StopNeverCutsARequestOnItsWay) {
  RawServer server([](const RawRequest& r) {
    RawAnswer answer = Answer(r);
    answer.delay = milliseconds(300);
    return answer;
  });
  WebSession session;
  FetchRequest request = Request(server.Url("/save"));
  request.verb = "POST";
  request.body = "title=1";
  request.onSend = [&](SendStage stage) {
    if (stage == SendStage::kWhole) Stop();
  };
  const FetchResult answered = TimedFetchWithStatus(session, host, request);
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, "page /save");
  EXPECT_TRUE(answered.whole);
  EXPECT_FALSE(answered.stopped);

  flag = false;
  host.stop = false;
  request.address = server.Url("/see-other");
  Text header;
  const FetchResult redirected = TimedFetchWithStatus(session, host, request, &header);
  EXPECT_EQ(redirected.status, 303);
  EXPECT_EQ(redirected.body, "moved");
  EXPECT_TRUE(redirected.whole);
  EXPECT_TRUE(redirected.stopped);
  EXPECT_EQ(redirected.reach, Reach::kSent);
  EXPECT_EQ(header.rfind("HTTP/1.1 303 ", 0), 0u) << header;
  EXPECT_EQ(server.Requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(From, StopTest, ::testing::Values(StopFrom::kRequest, StopFrom::kHost),
                         StopName);

}  // namespace
}  // namespace xl
