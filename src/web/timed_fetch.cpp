#include "web/timed_fetch.hpp"

#include <algorithm>

#include "web/exchange.hpp"
#include "web/network_reason.hpp"
#include "web/session_impl.hpp"

namespace xl {

namespace {

using Clock = std::chrono::steady_clock;

// Longest poll before the host's events are pumped.
constexpr std::chrono::milliseconds kPumpSlice{10};
constexpr std::chrono::seconds kDefaultTimeout{10};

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

// Whether a wait gives up: cancelled since the call began, or past its deadline.
bool GivenUp(const WebSession::Impl& session, std::uint64_t cancelsAtStart,
             Clock::time_point deadline) {
  return session.cancelCount.load() != cancelsAtStart || Clock::now() >= deadline;
}

}  // namespace

Bytes TimedFetch(WebSession& session, EventHost& host, const FetchRequest& request,
                 Text* headerText) {
  return TimedFetchWithStatus(session, host, request, headerText).body;
}

FetchResult TimedFetchWithStatus(WebSession& session, EventHost& host, const FetchRequest& request,
                                 Text* headerText) {
  // The deadline counts from the start of the call; events pumped in between
  // (a nested call among them) never extend it.
  const std::chrono::seconds limit =
      request.timeout > std::chrono::seconds::zero() ? request.timeout : kDefaultTimeout;
  const Clock::time_point deadline = Clock::now() + Clock::duration(limit);
  WebSession::Impl& impl = session.impl();
  const std::uint64_t cancelsAtStart = impl.cancelCount.load();

  // The exchange refers to the caller's fields; nothing is copied.
  const HttpRequest r{request.address,  request.verb,    request.proxy, request.userName,
                      request.password, request.headers, request.body};
  CallMulti multi(impl);
  Exchange exchange(impl, r);
  bool more = multi.get() && exchange.Start();
  bool gaveUp = false;
  while (more) {
    CURL* easy = exchange.Easy();
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
      more = exchange.HopEnded(CURLE_FAILED_INIT);
      continue;
    }
    // Perform what is ready, then poll in slices with the host's events
    // pumped after each. The deadline is looked at after the pump, before
    // anything more is read: a reply that was complete only once the time
    // had run out is not taken.
    bool ended = false;
    CURLcode rc = CURLE_OK;
    for (;;) {
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          rc = message->data.result;
          ended = true;
        }
      }
      if (ended) break;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      const auto slice = std::clamp(left, std::chrono::milliseconds(1), kPumpSlice);
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(slice.count()), nullptr);
      host.ProcessEvents();
      if (GivenUp(impl, cancelsAtStart, deadline)) break;
    }
    // A transfer removed before its end closes its connection, so a late
    // reply has nowhere to go; its handle is not kept either.
    curl_multi_remove_handle(multi.get(), easy);
    if (!ended) {
      exchange.Abandon();
      gaveUp = true;
      break;
    }
    more = exchange.HopEnded(rc);
  }

  const Exchange::Outcome outcome = exchange.outcome();  // kRefused when it never started
  // A cancel is the user's own doing: nothing to explain.
  if (outcome == Exchange::Outcome::kNoResponse &&
      !(gaveUp && impl.cancelCount.load() != cancelsAtStart)) {
    impl.ReportFailure(request.address, NetworkFailureReason(gaveUp ? CURLE_OPERATION_TIMEDOUT
                                                                    : exchange.failureCode()));
  }
  if (headerText) {
    // Given up: no reply was read, so there is no header text either.
    *headerText = gaveUp || outcome == Exchange::Outcome::kRefused ? Text() : exchange.HeaderText();
  }
  FetchResult result;
  if (outcome == Exchange::Outcome::kResponse) {
    result.body = std::move(exchange.Body());
    result.status = exchange.Status();
  } else if (gaveUp) {
    result.failure = impl.cancelCount.load() != cancelsAtStart
                         ? Text("请求已取消")
                         : "等待回应超时（" + std::to_string(limit.count()) + " 秒）";
  } else {
    result.failure = multi.get() ? exchange.Failure() : Text("无法建立网络请求");
  }
  return result;
}

}  // namespace xl
