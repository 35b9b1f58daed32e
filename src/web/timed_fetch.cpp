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

bool Cancelled(const WebSession::Impl& session, std::uint64_t cancelsAtStart) {
  return session.cancelCount.load() != cancelsAtStart;
}

// Whether a wait gives up: cancelled since the call began, or past its deadline.
bool GivenUp(const WebSession::Impl& session, std::uint64_t cancelsAtStart,
             Clock::time_point deadline) {
  return Cancelled(session, cancelsAtStart) || Clock::now() >= deadline;
}

// One slice of a wait: the thread sleeps in the call's multi handle (which
// Wake, CancelRequests and a freed place at a host end at once) until
// `until`, at most kPumpSlice, then the host's events are pumped.
void WaitSlice(CURLM* multi, EventHost& host, Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  const auto slice = std::clamp(left, std::chrono::milliseconds(1), kPumpSlice);
  curl_multi_poll(multi, nullptr, 0, static_cast<int>(slice.count()), nullptr);
  host.ProcessEvents();
}

// The place of one hop among the exchanges to its host, and its start time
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

  // Waits for a place, then for the start time. False when the call was
  // cancelled or its deadline passed first.
  bool Wait(EventHost& host, std::uint64_t cancelsAtStart, Clock::time_point deadline) {
    for (;;) {
      slot_ = session_.TakeHostSlot(origin_, multi_);
      if (slot_.taken) break;
      WaitSlice(multi_, host, deadline);
      if (GivenUp(session_, cancelsAtStart, deadline)) return false;
    }
    while (Clock::now() < slot_.startAt) {
      WaitSlice(multi_, host, std::min(slot_.startAt, deadline));
      if (GivenUp(session_, cancelsAtStart, deadline)) return false;
    }
    return true;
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

// One request with its redirections, under a deadline of its own from now.
// retryAfter: set when the answer refused the request (429 or 503) and
// said when to ask again.
FetchResult FetchOnce(WebSession::Impl& impl, CURLM* multi, EventHost& host,
                      const FetchRequest& request, std::uint64_t cancelsAtStart, Text* headerText,
                      std::optional<Clock::duration>* retryAfter) {
  // The deadline counts from the start of this request (the call's, or the
  // retry's); events pumped in between (a nested call among them) never
  // extend it.
  const std::chrono::seconds limit =
      request.timeout > std::chrono::seconds::zero() ? request.timeout : kDefaultTimeout;
  const Clock::time_point deadline = Clock::now() + Clock::duration(limit);

  // The exchange refers to the caller's fields; nothing is copied.
  const HttpRequest r{request.address,  request.verb,    request.proxy, request.userName,
                      request.password, request.headers, request.body,  request.keepCookies};
  Exchange exchange(impl, r);
  bool more = multi && exchange.Start();
  bool gaveUp = false;
  while (more) {
    CURL* easy = exchange.Easy();
    HostPlace place(impl, exchange.Origin(), multi);
    if (!place.Wait(host, cancelsAtStart, deadline)) {
      exchange.Abandon();
      gaveUp = true;
      break;
    }
    // The cache keeps no more connections to the host than its limit; a
    // nested call's connection beyond it, or one kept from before a lower
    // limit, is closed when its hop ends.
    // The hop runs in its place's multi handle, where the place's connection
    // waits (a nested call in its own).
    CURLM* const hop = place.slot().multi ? place.slot().multi : multi;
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
    // had run out is not taken.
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
      WaitSlice(hop, host, deadline);
      if (GivenUp(impl, cancelsAtStart, deadline)) break;
    }
    // A transfer removed before its end closes its connection, so a late
    // reply has nowhere to go; its handle is not kept either.
    curl_multi_remove_handle(hop, easy);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
    if (!ended) {
      exchange.Abandon();
      gaveUp = true;
      break;
    }
    more = exchange.HopEnded(rc);
  }

  const Exchange::Outcome outcome = exchange.outcome();  // kRefused when it never started
  const bool cancelled = gaveUp && Cancelled(impl, cancelsAtStart);
  // A cancel is the user's own doing: nothing to explain.
  if (outcome == Exchange::Outcome::kNoResponse && !cancelled) {
    impl.ReportFailure(request.address, NetworkFailureReason(gaveUp ? CURLE_OPERATION_TIMEDOUT
                                                                    : exchange.failureCode()));
  }
  if (headerText) {
    // Given up: no reply was read, so there is no header text either.
    *headerText = gaveUp || outcome == Exchange::Outcome::kRefused ? Text() : exchange.HeaderText();
  }
  FetchResult result;
  if (outcome == Exchange::Outcome::kResponse) {
    result.status = exchange.Status();
    if (retryAfter && (result.status == 429 || result.status == 503)) {
      *retryAfter = RetryAfter(exchange.ResponseHeaders());
    }
    result.body = std::move(exchange.Body());
  } else if (gaveUp) {
    result.failure =
        cancelled ? Text("请求已取消") : "等待回应超时（" + std::to_string(limit.count()) + " 秒）";
  } else {
    result.failure = multi ? exchange.Failure() : Text("无法建立网络请求");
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
  const std::uint64_t cancelsAtStart = impl.cancelCount.load();
  CallMulti multi(impl);
  std::optional<Clock::duration> pause;
  FetchResult result =
      FetchOnce(impl, multi.get(), host, request, cancelsAtStart, headerText, &pause);
  if (!pause || *pause > kLongestRetryWait) return result;

  // Asked to come back later: wait as asked, outside either deadline, then
  // ask once more (a second refusal is the answer).
  const Clock::time_point until = Clock::now() + *pause;
  for (;;) {
    if (Cancelled(impl, cancelsAtStart)) {
      if (headerText) headerText->clear();
      FetchResult cancelled;
      cancelled.failure = "请求已取消";
      return cancelled;
    }
    if (Clock::now() >= until) break;
    WaitSlice(multi.get(), host, until);
  }
  return FetchOnce(impl, multi.get(), host, request, cancelsAtStart, headerText, nullptr);
}

}  // namespace xl
