// Time and the event pump, seen through a small host interface.
//
// A window toolkit implements EventHost so waits keep its windows responsive;
// the headless host does nothing in ProcessEvents. Durations are std::chrono.
#pragma once

#include <chrono>
#include <cstdint>

namespace xl {

class EventHost {
 public:
  virtual ~EventHost() = default;
  // Dispatches every pending window event; headless: nothing.
  virtual void ProcessEvents() {}
  // Blocks until an event may be pending or the time has passed; the headless
  // host simply sleeps. Never spins.
  virtual void WaitForEvents(std::chrono::milliseconds most);
  // True when the host's user asked to stop: waits that precede a request's
  // transfer end at once. Default: never.
  virtual bool StopRequested() const { return false; }
};

// Milliseconds since an arbitrary fixed point (monotonic).
std::int64_t TickCount();
// Negative counts as 0.
void SleepMs(std::int64_t ms);

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime Now();
inline int Hour(const LocalTime& t) {
  return t.hour;
}
inline int Minute(const LocalTime& t) {
  return t.minute;
}

}  // namespace xl
