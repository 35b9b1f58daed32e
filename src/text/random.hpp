// The random generator: 15-bit values, seeded from the tick count plus a
// counter so two seedings within one millisecond differ. One instance lives in
// the process state and is passed to whoever draws numbers.
#pragma once

#include <cstdint>

namespace xl {

class Random {
 public:
  // Seeds with tick + counter; counter then grows by ((tick + counter) mod 256) + 100.
  void Seed();
  void SeedWith(std::int64_t tick);  // same, with a given tick (tests)
  // Bounds below 0 count as 0, reversed bounds are swapped; low + (r mod span)
  // with r a 15-bit value, so a range wider than 32768 reaches low + 32767.
  std::int64_t Number(std::int64_t low, std::int64_t high);
  int Next15();

 private:
  std::uint32_t state_ = 1;
  std::int64_t counter_ = 0;
};

}  // namespace xl
