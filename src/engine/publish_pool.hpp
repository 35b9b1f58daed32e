// Publishing several articles at once: the run thread hands each POST to a
// worker and goes on with the next article; it takes the outcomes back
// itself, so the journal, the log and the host are only ever written on the
// run thread. A worker's "no response" reports come back with its outcome
// (RequestFailureRelay).
//
// Threading: every call on the run thread; the workers only run
// TimedFetchWithStatus on the shared, thread-safe web session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/fetch_ahead.hpp"
#include "text/host.hpp"
#include "web/timed_fetch.hpp"
#include "web/web_session.hpp"

namespace xl {

class PublishPool {
 public:
  struct Outcome {
    std::uint64_t ticket = 0;
    FetchResult reply;
    std::vector<RequestFailure> failures;
  };
  // A POST that waits before it is sent again, as its server asked (429 or
  // 503 with Retry-After): said while it waits.
  struct Pause {
    std::uint64_t ticket = 0;
    std::chrono::seconds length{0};
  };
  struct Taken {
    std::vector<Pause> pauses;  // before the outcomes: a pause precedes its outcome
    std::vector<Outcome> outcomes;
  };

  // workers: POSTs under way at once.
  PublishPool(WebSession& web, RequestFailureRelay& relay, int workers);
  // Waits for the POSTs under way (a POST once sent is never given up on
  // here) and joins the workers.
  ~PublishPool();
  PublishPool(const PublishPool&) = delete;
  PublishPool& operator=(const PublishPool&) = delete;

  int Workers() const { return static_cast<int>(workers_.size()); }
  // Handed over and not taken back yet.
  int Pending() const;
  // Handed over and not answered yet: POSTs that may be on their way.
  bool Sending() const;
  // Sends request on a free worker; ticket names its outcome and its pauses
  // (the request's own onPause is replaced).
  void Submit(std::uint64_t ticket, FetchRequest request);
  // The pauses and outcomes that are in, oldest first; with wait and none
  // in, waits for one while pumping the host's events in short slices.
  Taken Take(bool wait, EventHost& host);

 private:
  struct Job {
    std::uint64_t ticket;
    FetchRequest request;
  };
  void Work();

  WebSession& web_;
  RequestFailureRelay& relay_;
  mutable std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable outcomeReady_;
  std::deque<Job> queued_;
  std::vector<Outcome> outcomes_;
  std::vector<Pause> pauses_;
  int pending_ = 0;
  bool ending_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace xl
