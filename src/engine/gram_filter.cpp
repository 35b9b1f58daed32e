#include "engine/gram_filter.hpp"

#include <bit>
#include <cstring>

namespace xl {

namespace {

template <typename Window>
Window Load(const char* p) {
  Window value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Two windows one byte apart both missing: the text cannot occur.
template <typename Window, typename Set>
bool HasMissingPair(std::string_view sought, const Set& set) {
  bool previousMissing = false;
  for (std::size_t i = 0; i + sizeof(Window) <= sought.size(); ++i) {
    const bool missing = !set.Contains(Load<Window>(sought.data() + i));
    if (missing && previousMissing) return true;
    previousMissing = missing;
  }
  return false;
}

}  // namespace

template <typename Window>
std::size_t GramFilter::WindowSet<Window>::Slot(Window window) const {
  // Fibonacci hashing: the high bits of the product index the table.
  return static_cast<std::size_t>((std::uint64_t{window} * 0x9E3779B97F4A7C15ull) >> shift_);
}

template <typename Window>
void GramFilter::WindowSet<Window>::Insert(Window window) {
  if (window == 0) {
    hasZero_ = true;
    return;
  }
  if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<Window> old = std::move(slots_);
    // Four times larger each time: fewer rebuilds of a table that outgrows the caches.
    slots_.assign(old.empty() ? 4096 : old.size() * 4, 0);
    shift_ = 64 - std::countr_zero(slots_.size());
    used_ = 0;
    for (Window w : old) {
      if (w != 0) Insert(w);
    }
  }
  for (std::size_t i = Slot(window);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == window) return;
    if (slots_[i] == 0) {
      slots_[i] = window;
      ++used_;
      return;
    }
  }
}

template <typename Window>
bool GramFilter::WindowSet<Window>::Contains(Window window) const {
  if (window == 0) return hasZero_;
  if (slots_.empty()) return false;
  for (std::size_t i = Slot(window);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == window) return true;
    if (slots_[i] == 0) return false;
  }
}

void GramFilter::Append(std::string_view bytes) {
  std::string joined = tail_;
  joined.append(bytes);
  // joined[0] stands at this offset of the whole string.
  const std::uint64_t base = size_ - tail_.size();
  // Windows that end in the new bytes and start at an even offset.
  for (std::size_t start = (base & 1); start < joined.size(); start += 2) {
    const std::size_t end4 = start + 4, end8 = start + 8;
    if (end4 <= joined.size() && end4 > tail_.size()) {
      four_.Insert(Load<std::uint32_t>(joined.data() + start));
    }
    if (end8 <= joined.size() && end8 > tail_.size()) {
      eight_.Insert(Load<std::uint64_t>(joined.data() + start));
    }
  }
  size_ += bytes.size();
  tail_ = joined.substr(joined.size() > 7 ? joined.size() - 7 : 0);
}

bool GramFilter::MayContain(std::string_view sought) const {
  if (sought.size() >= 9) return !HasMissingPair<std::uint64_t>(sought, eight_);
  if (sought.size() >= 5) return !HasMissingPair<std::uint32_t>(sought, four_);
  return true;
}

}  // namespace xl
