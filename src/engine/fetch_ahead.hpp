// Fetching ahead: while a run works on one article (its tags, its POST), a
// few threads of its own already fetch the pages it will want next (the next
// articles, their tags' own pages, the next list page). The run thread takes
// each result where a run without them would have fetched it, so what the run
// writes stays the same, in the same order.
//
// Threading: Queue, Take, Stop and the destructor are called on the run
// thread only; the workers run TimedFetchWithStatus on the shared, thread-safe
// web session with a headless host. A worker never calls the run's host.
// RequestFailureRelay holds a worker's "no response" reports with its result,
// so they reach the host on the run thread when the result is used, in the
// order a run without workers would have made them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "text/host.hpp"
#include "text/text.hpp"
#include "web/timed_fetch.hpp"
#include "web/web_session.hpp"

namespace xl {

// A request's "no response" report: its address and why.
struct RequestFailure {
  Text address;
  Text reason;
};

// Sits between the web session and the host's requestFailed report. Owned by
// the process state, so it outlives the session that calls it.
class RequestFailureRelay {
 public:
  using Report = std::function<void(const Text& address, const Text& reason)>;
  // The report to give the session: a failure on a thread that is capturing
  // is kept for it; any other goes to report at once, on its own thread.
  Report Wrap(Report report);
  // From now on the failures of the calling thread go into *sink; until Release.
  void Capture(std::vector<RequestFailure>* sink);
  void Release();
  // Hands failures kept by a worker to the host's report, on the calling thread.
  void Deliver(const std::vector<RequestFailure>& failures);

 private:
  void Route(const Text& address, const Text& reason);

  std::mutex mutex_;
  std::map<std::thread::id, std::vector<RequestFailure>*> sinks_;
  Report report_;
};

class FetchAhead {
 public:
  // Pages held ahead (fetched and not taken yet, and those coming in) share
  // this many bytes at most, beyond the page the run has in hand. A page
  // that does not fit waits until it does; one larger than the budget is
  // fetched by the run itself when it gets there. A page in hand costs
  // about three times its size (the bytes, the text decoded, the text
  // worked), so one page held ahead up to this size adds at most a third.
  static constexpr std::int64_t kDefaultBudget = std::int64_t{16} * 1024 * 1024;

  // workers: threads that fetch (at least 1). stop: the run's stop, set on
  // the run thread; a fetch waiting for its host ends at once when it is
  // set. mayCancel: true when no request of the run but the fetches ahead is
  // under way (a POST must never be cancelled: it may have reached the back
  // end). budget: see kDefaultBudget.
  FetchAhead(WebSession& web, RequestFailureRelay& relay, int workers,
             const std::atomic<bool>& stop, std::function<bool()> mayCancel,
             std::int64_t budget = kDefaultBudget);
  // Stops, and joins the workers.
  ~FetchAhead();
  FetchAhead(const FetchAhead&) = delete;
  FetchAhead& operator=(const FetchAhead&) = delete;

  // A GET of address, to be fetched by the next free worker, after those
  // queued before it. Nothing once stopped. Fetches ahead go to a host after
  // every request of the run's own that waits for it.
  void Queue(const Text& address);
  // Queued, under way and fetched but not taken yet.
  std::size_t Outstanding() const;
  // The result fetched ahead for a GET of address: the oldest one queued for
  // it, waited for while the host's events are pumped in short slices. Older
  // ones that were never taken are dropped: the run has gone past them. The
  // worker's failure reports come with it, for the caller to pass on. Empty
  // when nothing was queued for the address, when the page did not come
  // whole (no answer, cut short, over the budget) or the fetch was cancelled
  // by a stop: the run fetches it itself then, so a page is never taken
  // for missing on a worker's word alone. A stop requested meanwhile stops
  // the workers.
  struct Fetched {
    FetchResult result;
    std::vector<RequestFailure> failures;
  };
  std::optional<Fetched> Take(const Text& address, EventHost& host);
  // No more fetches ahead; those under way give up at once when mayCancel
  // allows (the session's requests are cancelled: call it only while the run
  // thread has no request of its own under way), else they run to their end.
  void Stop();
  bool Stopped() const;

  // How long a GET of the run took (one of the run thread's own or a
  // worker's). Workers start on queued fetches only while the recent round
  // trips are worth a hand-off: a site that answers within a thread switch or
  // two (this machine, a LAN) is fetched by the run thread itself, which then
  // costs no more than a run without workers. Any thread.
  void NoteRoundTrip(std::chrono::steady_clock::duration took);
  // Below this (the recent round trips' running mean), nothing is fetched ahead.
  static constexpr std::chrono::microseconds kWorthAhead{2000};
  // Bytes held ahead now (tests and benches).
  std::int64_t Held() const;

 private:
  bool Worthwhile() const { return roundTripUs_.load() >= kWorthAhead.count(); }
  struct Job {
    Text address;
    enum class State { kQueued, kRunning, kDone } state = State::kQueued;
    bool cancelled = false;  // stopped, or not whole: the run fetches it itself
    bool dropped = false;    // no longer wanted: given up, its bytes leave the budget
    bool taken = false;      // the run waits for it: the page in hand, off the budget
    std::int64_t held = 0;   // bytes of it counted against the budget
    std::int64_t needs = 0;  // its size, once a try found it beyond the budget left
    FetchResult result;
    std::vector<RequestFailure> failures;
  };
  // Under mutex_: the job's bytes leave the budget.
  void Unhold(Job& job);
  void Work();

  WebSession& web_;
  RequestFailureRelay& relay_;
  const std::atomic<bool>& stop_;
  std::function<bool()> mayCancel_;
  const std::int64_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable workReady_;  // a job queued, budget freed, or stopping
  std::condition_variable jobDone_;
  std::deque<std::shared_ptr<Job>> jobs_;  // in the order they were queued
  bool stopping_ = false;
  int running_ = 0;        // jobs under way, those dropped by Take included
  std::int64_t held_ = 0;  // the budget in use
  // Running mean of the round trips in microseconds; none yet: 0 (the run
  // fetches its first page itself).
  std::atomic<std::int64_t> roundTripUs_{0};
  std::vector<std::thread> workers_;
};

}  // namespace xl
