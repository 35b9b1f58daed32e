/*
 * Runs POSTs on a fixed set of worker threads and hands their outcomes back to the caller's
 * thread. Submit queues a job and counts it as pending. Each worker takes jobs in order, sends
 * them with TimedFetchWithStatus and stores the outcome. Take drains pauses and outcomes, and
 * lowers the pending count only for outcomes. All queues and counts share one mutex: workReady_
 * wakes workers and outcomeReady_ wakes Take.
 */
#include "engine/publish_pool.hpp"

#include <algorithm>
#include <utility>

namespace xl {

namespace {

constexpr std::chrono::milliseconds kPumpSlice{10};

}  // namespace

PublishPool::PublishPool(WebSession& web, RequestFailureRelay& relay, int workers)
    : web_(web), relay_(relay) {
  // At least one worker is started even when workers is zero or negative, so a submitted job is
  // always sent.
  for (int i = 0; i < std::max(workers, 1); ++i) workers_.emplace_back([this] { Work(); });
}

PublishPool::~PublishPool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  workReady_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

int PublishPool::Pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

bool PublishPool::Sending() const {
  std::lock_guard lock(mutex_);
  // Outcomes not yet taken still count in pending_ but are answered; e.g. 3 pending with 1 outcome
  // held means 2 may still be on their way.
  return pending_ > static_cast<int>(outcomes_.size());
}

void PublishPool::Submit(std::uint64_t ticket, FetchRequest request) {
  {
    std::lock_guard lock(mutex_);
    queued_.push_back({ticket, std::move(request)});
    ++pending_;
  }
  workReady_.notify_one();
}

PublishPool::Taken PublishPool::Take(bool wait, EventHost& host) {
  std::unique_lock lock(mutex_);
  while (wait && outcomes_.empty() && pauses_.empty() && pending_ > 0) {
    // The lock is dropped while pumping so workers can post outcomes meanwhile; the check after
    // relocking skips a needless slice of waiting.
    lock.unlock();
    host.ProcessEvents();
    lock.lock();
    if (!outcomes_.empty() || !pauses_.empty()) break;
    outcomeReady_.wait_for(lock, kPumpSlice);
  }
  Taken taken;
  taken.pauses = std::exchange(pauses_, {});
  taken.outcomes = std::exchange(outcomes_, {});
  pending_ -= static_cast<int>(taken.outcomes.size());
  return taken;
}

void PublishPool::Work() {
  EventHost quiet;  // nothing to pump on a worker
  std::unique_lock lock(mutex_);
  for (;;) {
    // Queued POSTs are sent even when ending: each was journalled as under way.
    workReady_.wait(lock, [this] { return ending_ || !queued_.empty(); });
    // An empty queue gets past the wait only once ending_ is set, so a worker quits only after the
    // queue is drained.
    if (queued_.empty()) return;
    Job job = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    Outcome outcome;
    outcome.ticket = job.ticket;
    job.request.onPause = [this, ticket = job.ticket](std::chrono::seconds length) {
      {
        std::lock_guard guard(mutex_);
        pauses_.push_back({ticket, length});
      }
      outcomeReady_.notify_all();
    };
    // Failures reported while this fetch runs go into this outcome's list, to be handed back with
    // it.
    relay_.Capture(&outcome.failures);
    outcome.reply = TimedFetchWithStatus(web_, quiet, job.request);
    relay_.Release();
    lock.lock();
    outcomes_.push_back(std::move(outcome));
    outcomeReady_.notify_all();
  }
}

}  // namespace xl
