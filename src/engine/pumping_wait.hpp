// The wait between articles, with the host's events pumped.
#pragma once

#include <cstdint>

#include "engine/run_host.hpp"

namespace xl {

// Waits until ms - 1 milliseconds have passed while pumping the host's
// events in short slices (never spinning); ends at once when a stop is
// requested. ms <= 1 returns at once.
void PumpingWait(RunHost& host, std::int64_t ms);

}  // namespace xl
