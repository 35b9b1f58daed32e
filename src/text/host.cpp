/*
 * Headless defaults for the host interface: a wait sleeps its whole time, ticks are
 * monotonic-clock milliseconds, and Now splits the wall clock into local calendar fields.
 */
#include "text/host.hpp"

#include <time.h>

#include <thread>

namespace xl {

void EventHost::WaitForEvents(std::chrono::milliseconds most) {
  SleepMs(most.count());
}

std::int64_t TickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

LocalTime Now() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace xl
