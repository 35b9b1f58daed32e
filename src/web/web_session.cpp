#include "web/web_session.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "text/stream.hpp"
#include "web/session_impl.hpp"

namespace xl {

namespace {

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<WebSession::Impl*>(user)->shareLocks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<WebSession::Impl*>(user)->shareLocks[data].unlock();
}

constexpr std::size_t kParkedEasyMost = 8;
constexpr std::chrono::seconds kWorkerIdleLife{60};

constexpr std::string_view kJarHead = "# Netscape HTTP Cookie File\n";

}  // namespace

WebSession::Impl::Impl(Text cookieFileName, Text caFileName)
    : cookieFile(std::move(cookieFileName)), caFile(std::move(caFileName)) {
  globalInit = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  share = curl_share_init();
  if (share) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
}

WebSession::Impl::~Impl() {
  for (CURL* easy : parkedEasy) curl_easy_cleanup(easy);
  if (share) curl_share_cleanup(share);
  if (globalInit) curl_global_cleanup();
}

CURL* WebSession::Impl::NewEasy() {
  CURL* easy = curl_easy_init();
  if (!easy) return nullptr;
  if (share) curl_easy_setopt(easy, CURLOPT_SHARE, share);
  return easy;
}

void WebSession::Impl::LoadCookies() {
  std::lock_guard lock(cookieMutex);
  if (cookieFile.empty()) return;
  const std::int64_t now = std::time(nullptr);
  jar.LoadLines(ReadWholeFile(cookieFile), now);
  // What is on disk now matches the jar; no rewrite until cookies change.
  savedCookies = jar.PersistentLines(now);
}

void WebSession::Impl::SaveCookies() {
  std::lock_guard lock(cookieMutex);
  if (cookieFile.empty()) return;
  std::string lines = jar.PersistentLines(std::time(nullptr));
  if (lines == savedCookies) return;
  if (WriteWholeFile(cookieFile, {kJarHead, lines})) savedCookies = std::move(lines);
}

void WebSession::Impl::StoreCookies(std::string_view host,
                                    const std::vector<std::string>& setCookies) {
  if (setCookies.empty()) return;
  {
    std::lock_guard lock(cookieMutex);
    const std::int64_t now = std::time(nullptr);
    for (const std::string& line : setCookies) jar.Store(line, host, now);
  }
  SaveCookies();
}

std::string WebSession::Impl::CookieHeader(std::string_view host, std::string_view path,
                                           bool https) {
  std::lock_guard lock(cookieMutex);
  return jar.HeaderFor(host, path, https, std::time(nullptr));
}

CURL* WebSession::Impl::TakeEasy() {
  {
    std::lock_guard lock(easyMutex);
    if (!parkedEasy.empty()) {
      CURL* easy = parkedEasy.back();
      parkedEasy.pop_back();
      return easy;
    }
  }
  return NewEasy();
}

void WebSession::Impl::GiveBackEasy(CURL* easy) {
  if (!easy) return;
  {
    std::lock_guard lock(easyMutex);
    if (parkedEasy.size() < kParkedEasyMost) {
      parkedEasy.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

bool WakeWord::WaitFor(const std::chrono::steady_clock::time_point* deadline) {
  std::uint32_t seen = state_.load(std::memory_order_acquire);
  for (;;) {
    if (seen == kPosted) return true;
    if (seen == kIdle &&
        !state_.compare_exchange_weak(seen, kSleeping, std::memory_order_acquire)) {
      continue;  // seen now holds the word as it is
    }
    timespec until{};
    if (deadline) {
      const auto left = deadline->time_since_epoch();
      if (std::chrono::steady_clock::now() >= *deadline) return false;
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
      until.tv_sec = static_cast<time_t>(secs.count());
      until.tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count());
    }
    // The steady clock is CLOCK_MONOTONIC, the clock of FUTEX_WAIT_BITSET's
    // absolute time-out. Returns when woken, when the word is no longer
    // kSleeping, on a signal or at the deadline; the loop looks again.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), FUTEX_WAIT_BITSET_PRIVATE,
            kSleeping, deadline ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    seen = state_.load(std::memory_order_acquire);
  }
}

bool WakeWord::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  return WaitFor(&deadline);
}

void WakeWord::Wait() {
  WaitFor(nullptr);
}

void WakeWord::Post() {
  if (state_.exchange(kPosted, std::memory_order_acq_rel) == kSleeping) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
  }
}

bool WebSession::Impl::RunOnWorker(Job job) {
  std::unique_lock lock(workerMutex);
  if (!idleWorkers.empty()) {
    const std::shared_ptr<WorkerSlot> slot = std::move(idleWorkers.back());
    idleWorkers.pop_back();
    slot->job = std::move(job);
    lock.unlock();
    slot->wake.Post();  // outside the lock: the woken worker takes it at once
    return true;
  }
  try {
    auto slot = std::make_shared<WorkerSlot>();
    std::thread([this, slot, first = std::move(job)]() mutable {
      WorkerLoop(slot, std::move(first));
    }).detach();
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  ++liveWorkers;
  return true;
}

void WebSession::Impl::WorkerLoop(const std::shared_ptr<WorkerSlot>& slot, Job job) {
  for (;;) {
    job.work();
    // Nobody can post the word until the slot is parked again below.
    slot->wake.Reset();
    bool leaving = false;
    {
      std::lock_guard lock(workerMutex);
      leaving = closing;
      if (!leaving) idleWorkers.push_back(slot);
    }
    if (job.announce) job.announce();
    job = Job();
    if (leaving) break;

    const bool posted = slot->wake.WaitUntil(std::chrono::steady_clock::now() + kWorkerIdleLife);
    std::unique_lock lock(workerMutex);
    if (!posted) {
      const auto parked = std::find(idleWorkers.begin(), idleWorkers.end(), slot);
      if (parked != idleWorkers.end()) {
        idleWorkers.erase(parked);
        break;  // idle too long
      }
      // Taken just now: the job is on its way.
      lock.unlock();
      slot->wake.Wait();
      lock.lock();
    }
    if (!slot->job.work) break;  // the session is closing
    job = std::move(slot->job);
    slot->job = Job();
  }
  // Notifying under the lock: once StopWorkers sees zero it may destroy the
  // session, and by then this thread has let go of the mutex for good.
  std::lock_guard lock(workerMutex);
  --liveWorkers;
  workerCv.notify_all();
}

void WebSession::Impl::StopWorkers() {
  std::unique_lock lock(workerMutex);
  closing = true;
  // Parked workers find no job and leave; busy ones leave after their work.
  for (const std::shared_ptr<WorkerSlot>& slot : idleWorkers) slot->wake.Post();
  idleWorkers.clear();
  workerCv.wait(lock, [this] { return liveWorkers == 0; });
}

WebSession::WebSession(Text cookieFile, Text caFile)
    : impl_(std::make_unique<Impl>(std::move(cookieFile), std::move(caFile))) {
  impl_->LoadCookies();
}

WebSession::~WebSession() {
  impl_->StopWorkers();
  impl_->SaveCookies();
}

void WebSession::SaveCookies() {
  impl_->SaveCookies();
}

void WebSession::SetBodyLimit(std::int64_t bytes) {
  impl_->bodyLimit = bytes;
}

std::int64_t WebSession::BodyLimit() const {
  return impl_->bodyLimit;
}

}  // namespace xl
