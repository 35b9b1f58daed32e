#include "web/timed_fetch.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "web/exchange.hpp"
#include "web/network_reason.hpp"
#include "web/session_impl.hpp"

namespace xl {

namespace {

using Clock = std::chrono::steady_clock;

// Longest poll before the host's events are pumped.
constexpr std::chrono::milliseconds kPumpSlice{10};
constexpr std::chrono::seconds kDefaultTimeout{10};
// A server that asks for a longer pause than this is not asked again.
constexpr std::chrono::seconds kLongestRetryWait{60};

// A multi handle of the session for the length of one call. Each call has its
// own, so a call made from inside the pump drives only its own transfer.
class CallMulti {
 public:
  explicit CallMulti(WebSession::Impl& session) : session_(session), multi_(session.TakeMulti()) {}
  ~CallMulti() { session_.GiveBackMulti(multi_); }
  CallMulti(const CallMulti&) = delete;
  CallMulti& operator=(const CallMulti&) = delete;
  CURLM* get() const { return multi_; }

 private:
  WebSession::Impl& session_;
  CURLM* multi_;
};

// What every wait of one call looks at.
struct Call {
  WebSession::Impl& session;
  EventHost& host;
  const FetchRequest& request;
  CURLM* multi;  // the call's own
  std::uint64_t cancelsAtStart;
  // A stop asked for before the call began: the request still goes if it
  // need not wait for anything, so the article in hand is finished.
  bool stopAtStart;

  // CancelRequests was called since the call began.
  bool Cancelled() const { return session.cancelCount.load() != cancelsAtStart; }
  // The request's stop flag, or the host's.
  bool StopSeen() const { return (request.stop && request.stop->load()) || host.StopRequested(); }
  // A stop asked for since the call began.
  bool StopArrived() const { return !stopAtStart && StopSeen(); }
};

// One slice of a wait: the thread sleeps in the call's multi handle (which
// Wake, CancelRequests and a freed place at a host end at once) until
// `until`, at most kPumpSlice, then the host's events are pumped.
void WaitSlice(CURLM* multi, EventHost& host, Clock::time_point until) {
  const auto now = Clock::now();
  const auto left = until > now + kPumpSlice
                        ? kPumpSlice
                        : std::chrono::ceil<std::chrono::milliseconds>(until - now);
  const auto slice = std::clamp(left, std::chrono::milliseconds(1), kPumpSlice);
  curl_multi_poll(multi, nullptr, 0, static_cast<int>(slice.count()), nullptr);
  host.ProcessEvents();
}

// How a wait or an attempt ended.
enum class End { kDone, kTimedOut, kCancelled, kStopped };

// The place of one hop among the exchanges to its host, taken at its turn
// after the previous request there; given back when the hop is over (after
// its transfer has left the multi handle, so its connection is idle or
// closed by then).
class HostPlace {
 public:
  HostPlace(WebSession::Impl& session, std::string origin, CURLM* multi)
      : session_(session),
        opener_{&session, std::move(origin)},
        origin_(opener_.origin),
        multi_(multi) {}
  ~HostPlace() { session_.GiveBackHostSlot(origin_, slot_, multi_); }
  HostPlace(const HostPlace&) = delete;
  HostPlace& operator=(const HostPlace&) = delete;

  // Waits for a place and the host's turn, however long that takes: only a
  // cancel or a stop ends it early (kCancelled, kStopped). After a stop a
  // request goes only when it finds its place and turn free: nothing waits.
  End Wait(const Call& call) {
    for (;;) {
      if (call.Cancelled()) return End::kCancelled;
      if (call.StopArrived()) return End::kStopped;
      slot_ = session_.TakeHostSlot(origin_, multi_, call.request.ahead);
      if (slot_.taken) return End::kDone;
      if (call.StopSeen()) return End::kStopped;
      WaitSlice(multi_, call.host, slot_.lookAgainAt);
    }
  }
  const WebSession::Impl::HostSlot& slot() const { return slot_; }
  // For CURLOPT_OPENSOCKETDATA while the hop runs.
  WebSession::Impl::SocketOpener* opener() { return &opener_; }

 private:
  WebSession::Impl& session_;
  WebSession::Impl::SocketOpener opener_;
  const std::string& origin_;
  CURLM* multi_;
  WebSession::Impl::HostSlot slot_;
};

// Hands the exchange's progress to the caller's callbacks, and keeps a
// request from being written once a stop was asked for.
class CallWatch final : public ExchangeObserver {
 public:
  explicit CallWatch(const Call& call) : call_(call) {}
  // A stop that came while the connection was being made (a wait like any
  // other) keeps the request from going.
  bool MaySend() override {
    if (call_.StopArrived()) stopped_ = true;
    return !stopped_;
  }
  void Starting() override {
    if (call_.request.onSend) call_.request.onSend(SendStage::kStarting);
  }
  void SentWhole() override {
    if (call_.request.onSend) call_.request.onSend(SendStage::kWhole);
  }
  bool BodyArriving(std::int64_t received, std::int64_t expected) override {
    return !call_.request.onBody || call_.request.onBody(received, expected);
  }
  // MaySend said no: the hop ended without writing a byte.
  bool Stopped() const { return stopped_; }

 private:
  const Call& call_;
  bool stopped_ = false;
};

FetchResult::Reach ReachOf(Exchange::Reach reach) {
  switch (reach) {
    case Exchange::Reach::kSent:
      return FetchResult::Reach::kSent;
    case Exchange::Reach::kPartlySent:
      return FetchResult::Reach::kPartlySent;
    case Exchange::Reach::kNotSent:
      break;
  }
  return FetchResult::Reach::kNotSent;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The pause a refusing response (429 or 503) asks for in its first
// Retry-After line: delta-seconds or an HTTP date (a date past counts as
// no pause). None when the line is missing or unreadable.
std::optional<Clock::duration> RetryAfter(std::string_view headers) {
  constexpr std::string_view kName = "retry-after:";
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find("\r\n", start);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(start, end - start);
    start = end + 2;
    if (line.size() < kName.size()) continue;
    bool named = true;
    for (std::size_t i = 0; i < kName.size() && named; ++i) {
      named = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
    }
    if (!named) continue;
    const std::string_view value = Trimmed(line.substr(kName.size()));
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // Nine digits or more is beyond any pause taken: read as "too long".
      if (value.size() > 8) return Clock::duration::max();
      return std::chrono::seconds(std::stol(std::string(value)));
    }
    const std::string date(value);
    const time_t when = curl_getdate(date.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const auto left =
        std::chrono::system_clock::from_time_t(when) - std::chrono::system_clock::now();
    return std::max(std::chrono::duration_cast<Clock::duration>(left), Clock::duration::zero());
  }
  return std::nullopt;
}

// One request with its redirections. Each hop gets the request's time
// limit from the start of its transfer, after its wait for a place and a
// turn at the host. retryAfter: set when the answer refused the request
// (429 or 503) and said when to ask again.
FetchResult FetchOnce(const Call& call, Text* headerText,
                      std::optional<Clock::duration>* retryAfter) {
  WebSession::Impl& impl = call.session;
  const FetchRequest& request = call.request;
  const std::chrono::seconds limit =
      request.timeout > std::chrono::seconds::zero() ? request.timeout : kDefaultTimeout;

  // The exchange refers to the caller's fields; nothing is copied.
  const HttpRequest r{request.address,  request.verb,    request.proxy, request.userName,
                      request.password, request.headers, request.body,  request.keepCookies};
  Exchange exchange(impl, r);
  CallWatch watch(call);
  exchange.Watch(&watch);
  bool more = call.multi && exchange.Start();
  End end = End::kDone;
  while (more) {
    CURL* easy = exchange.Easy();
    HostPlace place(impl, exchange.Origin(), call.multi);
    end = place.Wait(call);
    if (end != End::kDone) {
      // Stopped before a redirection's next hop: the request was sent and
      // answered, and that answer is the reply.
      if (end != End::kStopped || !exchange.EndAtRedirect()) exchange.Abandon();
      break;
    }
    // The cache keeps no more connections to the host than its limit; a
    // nested call's connection beyond it, or one kept from before a lower
    // limit, is closed when its hop ends.
    // The hop runs in its place's multi handle, where the place's connection
    // waits (a nested call in its own).
    CURLM* const hop = place.slot().multi ? place.slot().multi : call.multi;
    curl_multi_setopt(hop, CURLMOPT_MAX_HOST_CONNECTIONS, place.slot().maxHostConnections);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, place.slot().closeAfter ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, place.opener());
    if (curl_multi_add_handle(hop, easy) != CURLM_OK) {
      more = exchange.HopEnded(CURLE_FAILED_INIT);
      continue;
    }
    // Perform what is ready, then poll in slices with the host's events
    // pumped after each. The deadline is looked at after the pump, before
    // anything more is read: a reply that was complete only once the time
    // had run out is not taken. A stop ends the hop only while its
    // connection is being made: once a byte of the request is written, the
    // exchange runs to its end.
    const Clock::time_point deadline = Clock::now() + Clock::duration(limit);
    bool ended = false;
    CURLcode rc = CURLE_OK;
    for (;;) {
      int running = 0;
      curl_multi_perform(hop, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(hop, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          rc = message->data.result;
          ended = true;
        }
      }
      if (ended) break;
      WaitSlice(hop, call.host, deadline);
      if (call.Cancelled()) {
        end = End::kCancelled;
      } else if (Clock::now() >= deadline) {
        end = End::kTimedOut;
      } else if (!exchange.Writing() && call.StopArrived()) {
        end = End::kStopped;
      }
      if (end != End::kDone) break;
    }
    // A transfer removed before its end closes its connection, so a late
    // reply has nowhere to go; its handle is not kept either.
    curl_multi_remove_handle(hop, easy);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
    if (!ended) {
      exchange.Abandon();
      if (end == End::kStopped) exchange.EndAtRedirect();
      break;
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && watch.Stopped()) {
      end = End::kStopped;
      if (!exchange.EndAtRedirect()) exchange.HopEnded(rc);
      break;
    }
    more = exchange.HopEnded(rc);
  }

  const Exchange::Outcome outcome = exchange.outcome();  // kRefused when it never started
  const bool declined = exchange.Declined();
  // A cancel, a stop or a body given up is the caller's own doing: nothing
  // to explain.
  if (outcome == Exchange::Outcome::kNoResponse && !declined &&
      (end == End::kDone || end == End::kTimedOut)) {
    impl.ReportFailure(request.address,
                       NetworkFailureReason(end == End::kTimedOut ? CURLE_OPERATION_TIMEDOUT
                                                                  : exchange.failureCode()));
  }
  if (headerText) {
    // Given up: no reply was read, so there is no header text either.
    const bool none =
        outcome == Exchange::Outcome::kRefused ||
        (outcome == Exchange::Outcome::kNoResponse && (end != End::kDone || declined));
    *headerText = none ? Text() : exchange.HeaderText();
  }
  FetchResult result;
  result.reach = ReachOf(exchange.HowFar());
  result.bytesSent = exchange.BodyBytesSent();
  result.bytesToSend = exchange.BodyBytesToSend();
  result.whole = exchange.Whole();
  result.stopped = end == End::kStopped;
  result.abandoned = declined;
  if (outcome == Exchange::Outcome::kResponse) {
    result.status = exchange.Status();
    result.refused = result.status == 429 || result.status == 503;
    if (retryAfter && result.refused && end == End::kDone) {
      *retryAfter = RetryAfter(exchange.ResponseHeaders());
    }
    result.body = std::move(exchange.Body());
  } else if (end == End::kCancelled) {
    result.failure = "请求已取消";
  } else if (end == End::kStopped) {
    result.failure = "请求已停止";
  } else if (end == End::kTimedOut) {
    result.failure = "等待回应超时（" + std::to_string(limit.count()) + " 秒）";
  } else if (declined) {
    result.failure = "已放弃接收回应";
  } else {
    result.failure = call.multi ? exchange.Failure() : Text("无法建立网络请求");
  }
  return result;
}

}  // namespace

Bytes TimedFetch(WebSession& session, EventHost& host, const FetchRequest& request,
                 Text* headerText) {
  return TimedFetchWithStatus(session, host, request, headerText).body;
}

FetchResult TimedFetchWithStatus(WebSession& session, EventHost& host, const FetchRequest& request,
                                 Text* headerText) {
  WebSession::Impl& impl = session.impl();
  CallMulti multi(impl);
  const bool stopAtStart = (request.stop && request.stop->load()) || host.StopRequested();
  const Call call{impl, host, request, multi.get(), impl.cancelCount.load(), stopAtStart};
  std::optional<Clock::duration> pause;
  FetchResult result = FetchOnce(call, headerText, &pause);
  if (!pause || *pause > kLongestRetryWait) return result;

  // Asked to come back later: say for how long, wait as asked (the waits
  // count against no time limit), then ask once more (a second refusal is
  // the answer). A stop ends the pause, and the refusal is the answer: the
  // request is not sent again.
  const auto whole = std::chrono::ceil<std::chrono::seconds>(*pause);
  if (whole > std::chrono::seconds::zero() && request.onPause) request.onPause(whole);
  const Clock::time_point until = Clock::now() + *pause;
  for (;;) {
    if (call.Cancelled()) {
      if (headerText) headerText->clear();
      FetchResult cancelled;
      cancelled.failure = "请求已取消";
      // How far the refused request got, and that it was refused.
      cancelled.reach = result.reach;
      cancelled.bytesSent = result.bytesSent;
      cancelled.bytesToSend = result.bytesToSend;
      cancelled.refused = true;
      return cancelled;
    }
    if (call.StopSeen()) {
      result.stopped = true;
      return result;
    }
    if (Clock::now() >= until) break;
    WaitSlice(multi.get(), host, until);
  }
  // A stop that comes between the look above and the next hop's own looks
  // leaves the refusal as the answer too.
  Text refusalHeader;
  if (headerText) refusalHeader = *headerText;
  FetchResult again = FetchOnce(call, headerText, nullptr);
  if (again.stopped && again.reach == FetchResult::Reach::kNotSent && again.status == 0) {
    if (headerText) *headerText = std::move(refusalHeader);
    result.stopped = true;
    return result;
  }
  return again;
}

}  // namespace xl
