#include "engine/pumping_wait.hpp"

#include <algorithm>
#include <chrono>

#include "text/host.hpp"

namespace xl {

namespace {

// Longest wait slice: a stop set from outside the event pump (a signal) is
// seen within this time.
constexpr std::int64_t kWaitSliceMs = 10;

}  // namespace

void PumpingWait(RunHost& host, std::int64_t ms) {
  const std::int64_t start = TickCount();
  for (;;) {
    const std::int64_t elapsed = TickCount() - start;
    if (elapsed + 1 >= ms || host.StopRequested()) return;
    host.ProcessEvents();
    if (host.StopRequested()) return;
    const std::int64_t left = ms - 1 - elapsed;
    host.WaitForEvents(std::chrono::milliseconds(std::clamp<std::int64_t>(left, 1, kWaitSliceMs)));
  }
}

}  // namespace xl
