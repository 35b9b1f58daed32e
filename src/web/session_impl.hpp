// What WebSession holds, seen by the exchanges of this library only.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "web/web_session.hpp"

namespace xl {

struct WebSession::Impl {
  Impl(Text cookieFileName, Text caFileName);
  ~Impl();

  // A fresh easy handle on the share, its cookie engine on; the caller owns
  // it and performs with it.
  CURL* NewEasy();
  // An easy handle for one exchange: a parked one (it keeps the share and
  // its own event loop; the exchange sets every option it relies on again),
  // or a new one. Give it back when the exchange is over.
  CURL* TakeEasy();
  void GiveBackEasy(CURL* easy);

  // Persistent cookies: the lines of the jar that carry an expiry, in the
  // cookie file's form. Both take cookieMutex.
  void LoadCookies();
  void SaveCookies();

  // Runs work on a worker thread of its own: a parked worker when one is
  // free, else a new std::thread. A worker parks after its work for a while
  // (a minute) so that the next exchange need not start a thread. announce,
  // when given, runs on the worker after work, once the worker counts as free
  // again: a caller it wakes finds that worker for its next request.
  // The work runs on the processor the caller was on: the caller is about to
  // block, and the exchange then finds the caller's data and the handle's in
  // that processor's cache (across processors a small page took half as long
  // again). False when no thread could be started.
  struct Job {
    std::function<void()> work;
    std::function<void()> announce;
    int cpu = -1;  // the caller's processor, filled in by RunOnWorker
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

  std::mutex cookieMutex;   // guards control and savedCookies
  CURL* control = nullptr;  // attached to the share, only for cookie lists
  std::string savedCookies;
  bool globalInit = false;

  std::mutex easyMutex;
  std::vector<CURL*> parkedEasy;

  std::mutex workerMutex;
  std::condition_variable workerCv;
  std::deque<Job> jobs;
  int idleWorkers = 0;
  int liveWorkers = 0;
  bool closing = false;

 private:
  void WorkerLoop(Job job);
};

}  // namespace xl
