#include "text/random.hpp"

#include <utility>

#include "text/host.hpp"

namespace xl {

void Random::Seed() {
  SeedWith(TickCount());
}

void Random::SeedWith(std::int64_t tick) {
  const std::int64_t seed = tick + counter_;
  state_ = static_cast<std::uint32_t>(seed);
  counter_ += ((seed % 256) + 256) % 256 + 100;
}

// A linear congruential generator whose bits 16..30 are the 15-bit value.
int Random::Next15() {
  state_ = state_ * 214013u + 2531011u;
  return static_cast<int>((state_ >> 16) & 0x7FFF);
}

std::int64_t Random::Number(std::int64_t low, std::int64_t high) {
  if (low < 0) low = 0;
  if (high < 0) high = 0;
  if (high < low) std::swap(low, high);
  if (low == high) return low;
  // Both bounds are at least 0, so high - low cannot overflow; the span may
  // reach 2^63 and is kept unsigned.
  const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1;
  return low + static_cast<std::int64_t>(static_cast<std::uint64_t>(Next15()) % span);
}

}  // namespace xl
