// What WebSession holds, seen by the exchanges of this library only.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "web/cookie_jar.hpp"
#include "web/web_session.hpp"

namespace xl {

// One thread sleeps on it until another posts it: a futex word, without the
// mutex a condition variable needs around it (whose lock the woken thread
// would take, and hand back with one more system call). Waiting always
// blocks in the kernel, never spins; Post makes a system call only when a
// thread sleeps on the word.
class WakeWord {
 public:
  // True once posted; false when the deadline passed first.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  // Waits with no deadline.
  void Wait();
  bool Posted() const { return state_.load(std::memory_order_acquire) == kPosted; }
  void Post();
  // Back to not posted; only while no other thread can post or wait on it.
  void Reset() { state_.store(kIdle, std::memory_order_relaxed); }

 private:
  static constexpr std::uint32_t kIdle = 0;
  static constexpr std::uint32_t kSleeping = 1;  // a waiter is (about to be) in the kernel
  static constexpr std::uint32_t kPosted = 2;
  bool WaitFor(const std::chrono::steady_clock::time_point* deadline);
  std::atomic<std::uint32_t> state_{kIdle};
};

struct WebSession::Impl {
  Impl(Text cookieFileName, Text caFileName);
  ~Impl();

  // A fresh easy handle on the share; the caller owns it and performs with
  // it. libcurl's own cookie engine stays off: cookies are the jar's.
  CURL* NewEasy();
  // An easy handle for one exchange: a parked one (it keeps the share and
  // its own event loop; the exchange sets every option it relies on again),
  // or a new one. Give it back when the exchange is over.
  CURL* TakeEasy();
  void GiveBackEasy(CURL* easy);

  // Persistent cookies: the cookies of the jar that carry an expiry, in the
  // cookie file. Both take cookieMutex.
  void LoadCookies();
  void SaveCookies();
  // The Set-Cookie values of one response from host go into the jar (and the
  // file, when that changes it). Takes cookieMutex.
  void StoreCookies(std::string_view host, const std::vector<std::string>& setCookies);
  // The Cookie header value for a request; "" when no cookie goes there.
  std::string CookieHeader(std::string_view host, std::string_view path, bool https);

  // Runs work on a worker thread of its own: a parked worker when one is
  // free, else a new std::thread. A worker parks after its work for a while
  // (a minute) so that the next exchange need not start a thread; a parked
  // worker sleeps on a wake word of its own, which the caller posts after
  // handing it the job. announce,
  // when given, runs on the worker after work, once the worker counts as free
  // again: a caller it wakes finds that worker for its next request.
  // The worker is left to the scheduler, which wakes it next to its waker
  // when that processor is free. (Tying it to the caller's processor saved
  // little on an idle machine and cost a cross-processor wake-up, tens of
  // microseconds, whenever the caller had moved or that processor was busy.)
  struct Job {
    std::function<void()> work;
    std::function<void()> announce;
  };
  bool RunOnWorker(Job job);
  // Ends the parked workers and waits until every worker has left; busy ones
  // finish their work first (abandoned exchanges have been cancelled).
  void StopWorkers();

  Text cookieFile;
  Text caFile;
  std::atomic<std::int64_t> bodyLimit{kDefaultBodyLimit};

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

  std::mutex cookieMutex;  // guards jar and savedCookies
  CookieJar jar;
  std::string savedCookies;  // the file's lines as last written or read
  bool globalInit = false;

  std::mutex easyMutex;
  std::vector<CURL*> parkedEasy;

  // A worker's parking place: its job is handed over under workerMutex,
  // then its word is posted. Held by the worker and, while it is parked, by
  // idleWorkers, so a late Post never touches freed memory.
  struct WorkerSlot {
    WakeWord wake;
    Job job;  // none when posted to leave
  };

  std::mutex workerMutex;            // guards idleWorkers, liveWorkers, closing, the slots' jobs
  std::condition_variable workerCv;  // StopWorkers waits on it for the last worker
  std::vector<std::shared_ptr<WorkerSlot>> idleWorkers;
  int liveWorkers = 0;
  bool closing = false;

 private:
  void WorkerLoop(const std::shared_ptr<WorkerSlot>& slot, Job job);
};

}  // namespace xl
