#include "engine/fetch_ahead.hpp"

#include <algorithm>

namespace xl {

namespace {

// Longest wait for a worker's result before the host's events are pumped.
constexpr std::chrono::milliseconds kPumpSlice{10};

}  // namespace

RequestFailureRelay::Report RequestFailureRelay::Wrap(Report report) {
  {
    std::lock_guard lock(mutex_);
    report_ = std::move(report);
  }
  return [this](const Text& address, const Text& reason) { Route(address, reason); };
}

void RequestFailureRelay::Capture(std::vector<RequestFailure>* sink) {
  std::lock_guard lock(mutex_);
  sinks_[std::this_thread::get_id()] = sink;
}

void RequestFailureRelay::Release() {
  std::lock_guard lock(mutex_);
  sinks_.erase(std::this_thread::get_id());
}

void RequestFailureRelay::Route(const Text& address, const Text& reason) {
  Report report;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = sinks_.find(std::this_thread::get_id()); it != sinks_.end()) {
      it->second->push_back({address, reason});
      return;
    }
    report = report_;
  }
  if (report) report(address, reason);
}

void RequestFailureRelay::Deliver(const std::vector<RequestFailure>& failures) {
  if (failures.empty()) return;
  Report report;
  {
    std::lock_guard lock(mutex_);
    report = report_;
  }
  if (!report) return;
  for (const RequestFailure& failure : failures) report(failure.address, failure.reason);
}

FetchAhead::FetchAhead(WebSession& web, RequestFailureRelay& relay, int workers,
                       const std::atomic<bool>& stop, std::function<bool()> mayCancel,
                       std::int64_t budget)
    : web_(web), relay_(relay), stop_(stop), mayCancel_(std::move(mayCancel)), budget_(budget) {
  for (int i = 0; i < std::max(workers, 1); ++i) workers_.emplace_back([this] { Work(); });
}

FetchAhead::~FetchAhead() {
  Stop();
  for (std::thread& worker : workers_) worker.join();
}

void FetchAhead::Queue(const Text& address) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    auto job = std::make_shared<Job>();
    job->address = address;
    jobs_.push_back(std::move(job));
  }
  // Not worth it: the job waits for the run thread's Take, which fetches it
  // itself, and no worker is woken for nothing.
  if (Worthwhile()) workReady_.notify_one();
}

void FetchAhead::NoteRoundTrip(std::chrono::steady_clock::duration took) {
  const std::int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  const bool before = Worthwhile();
  std::int64_t mean = roundTripUs_.load();
  // A mean over the last few, so one slow answer does not start the workers
  // nor one quick answer stop them.
  while (!roundTripUs_.compare_exchange_weak(mean, mean == 0 ? us : (3 * mean + us) / 4)) {
  }
  if (!before && Worthwhile()) {
    // Under the lock: a worker that found it not worthwhile is waiting by now.
    std::lock_guard lock(mutex_);
    workReady_.notify_all();
  }
}

std::size_t FetchAhead::Outstanding() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

bool FetchAhead::Stopped() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::int64_t FetchAhead::Held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void FetchAhead::Unhold(Job& job) {
  held_ -= job.held;
  job.held = 0;
}

std::optional<FetchAhead::Fetched> FetchAhead::Take(const Text& address, EventHost& host) {
  std::unique_lock lock(mutex_);
  const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const std::shared_ptr<Job>& job) {
    return job->address == address;
  });
  if (it == jobs_.end()) return std::nullopt;
  const std::shared_ptr<Job> job = *it;
  // Those queued before it were meant for steps the run has gone past
  // (a tag whose address changed, an article skipped after all); a worker
  // under way on one finishes it for nothing.
  for (auto before = jobs_.begin(); before != it; ++before) {
    (*before)->dropped = true;
    Unhold(**before);
  }
  jobs_.erase(jobs_.begin(), it + 1);
  workReady_.notify_all();  // budget freed
  // Not started yet: the run thread fetches it as soon as a worker would.
  if (job->state == Job::State::kQueued) return std::nullopt;
  job->taken = true;  // in the run's hands: off the budget
  Unhold(*job);
  while (job->state != Job::State::kDone) {
    lock.unlock();
    host.ProcessEvents();
    const bool stop = host.StopRequested();
    if (stop) Stop();
    lock.lock();
    if (job->state == Job::State::kDone) break;
    jobDone_.wait_for(lock, kPumpSlice);
  }
  Unhold(*job);
  workReady_.notify_all();
  if (job->cancelled) return std::nullopt;
  return Fetched{std::move(job->result), std::move(job->failures)};
}

void FetchAhead::Stop() {
  bool underWay = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    std::erase_if(
        jobs_, [](const std::shared_ptr<Job>& job) { return job->state == Job::State::kQueued; });
    underWay = running_ > 0;
  }
  workReady_.notify_all();
  // Asked again at every call: a stop refused while a POST was under way
  // cancels once it has ended (at the latest when the run ends).
  if (underWay && (!mayCancel_ || mayCancel_())) web_.CancelRequests();
}

void FetchAhead::Work() {
  EventHost quiet;  // nothing to pump on a worker
  std::unique_lock lock(mutex_);
  for (;;) {
    // The first queued page that fits what is left of the budget; one whose
    // size an earlier try showed waits until it fits.
    const auto fits = [this](const std::shared_ptr<Job>& job) {
      return job->state == Job::State::kQueued &&
             (job->needs == 0 ? held_ < budget_ : held_ + job->needs <= budget_);
    };
    workReady_.wait(lock, [&] {
      return stopping_ || (Worthwhile() && std::any_of(jobs_.begin(), jobs_.end(), fits));
    });
    if (stopping_) return;
    const std::shared_ptr<Job> job = *std::find_if(jobs_.begin(), jobs_.end(), fits);
    job->state = Job::State::kRunning;
    ++running_;
    lock.unlock();
    FetchRequest request;
    request.address = job->address;
    request.ahead = true;
    request.stop = &stop_;
    // A page that would take the budget beyond its bound is given up as soon
    // as that shows (at once when its length is announced): the run fetches
    // it itself when it gets there.
    request.onBody = [this, &job = *job](std::int64_t received, std::int64_t expected) {
      std::lock_guard guard(mutex_);
      if (job.dropped || stopping_) return false;
      if (job.taken) return true;  // the page in hand is outside the budget
      if (held_ - job.held + std::max(received, expected) > budget_) {
        job.needs = std::max(received, expected);
        return false;
      }
      held_ += received - job.held;
      job.held = received;
      return true;
    };
    std::vector<RequestFailure> failures;
    relay_.Capture(&failures);
    const auto start = std::chrono::steady_clock::now();
    FetchResult result = TimedFetchWithStatus(web_, quiet, request);
    if (result.whole) NoteRoundTrip(std::chrono::steady_clock::now() - start);
    relay_.Release();
    lock.lock();
    --running_;
    if (result.abandoned && job->needs > 0 && !stopping_ && !job->dropped && !job->taken) {
      // It did not fit beside the pages held: it waits, queued, until it
      // does (never, when it is larger than the whole budget: then the run
      // fetches it itself when it gets there).
      Unhold(*job);
      job->state = Job::State::kQueued;
      workReady_.notify_all();
      continue;
    }
    // Cut short by a stop, or no whole answer: the run fetches it again
    // should it want it.
    job->cancelled = stopping_ || !result.whole;
    if (job->cancelled) {
      result.body = Bytes();
      Unhold(*job);
    } else if (!job->dropped && !job->taken) {
      const auto size = static_cast<std::int64_t>(result.body.size());
      held_ += size - job->held;
      job->held = size;
    }
    job->result = std::move(result);
    job->failures = std::move(failures);
    job->state = Job::State::kDone;
    jobDone_.notify_all();
    workReady_.notify_all();
  }
}

}  // namespace xl
