// Inside src/text only: how Split fills a TextList (SplitBuilder) and its
// vector scans (text_scan.cpp), one per instruction level, chosen at run time.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "text/text.hpp"

namespace xl {

// A char as the byte it is; whether it starts a two-byte GBK character.
constexpr unsigned char Byte(char c) {
  return static_cast<unsigned char>(c);
}
constexpr bool IsLeadByte(char c) {
  return Byte(c) >= 0x80;
}

// Fills a TextList in place. The scans write the starts of members straight
// into the list's buffer, a chunk's worth at a time without a check each, so
// they ask Reserve for room first.
struct SplitBuilder {
  explicit SplitBuilder(TextList& list) : list(list) {}

  // Room for `entries` starts in all (count + 1 are in use).
  [[gnu::noinline]] void Reserve(std::size_t entries) {
    if (entries <= capacity) return;
    const std::size_t grown = std::max(entries, capacity * 2);
    void* p = std::realloc(list.starts_.get(), grown * sizeof(std::size_t));
    if (p == nullptr) throw std::bad_alloc();
    (void)list.starts_.release();
    list.starts_.reset(static_cast<std::size_t*>(p));
    list.startsCapacity_ = capacity = grown;
    starts = list.starts_.get();
  }

  // Gives back room guessed too large (a long text with few delimiters).
  void Trim() {
    const std::size_t needed = count + 1;
    if (capacity - needed < std::max(needed, std::size_t{4096})) return;
    if (void* p = std::realloc(list.starts_.get(), needed * sizeof(std::size_t))) {
      (void)list.starts_.release();
      list.starts_.reset(static_cast<std::size_t*>(p));
      list.startsCapacity_ = capacity = needed;
      starts = list.starts_.get();
    }
  }

  // A member ends before the delimiter that ends at `next`.
  void Add(std::size_t next) {
    if (count + 2 > capacity) Reserve(count + 2);
    starts[++count] = next;
  }

  TextList& list;
  std::size_t* starts = nullptr;
  std::size_t count = 0, capacity = 0;

  static TextList Split(std::string_view text, std::string_view delimiter, int mostPieces,
                        detail::SplitLevel level);

  static void Copy(TextList& to, const TextList& from) {
    to.count_ = from.count_;
    to.gap_ = from.gap_;
    if (from.count_ == 0) return;
    SplitBuilder out(to);
    out.Reserve(from.count_ + 1);
    std::memcpy(out.starts, from.starts_.get(), (from.count_ + 1) * sizeof(std::size_t));
  }
};

// True when the vector scans can split at delimiter (see text_scan.cpp).
bool ScansWholeCharacters(std::string_view delimiter);

// Copies text to `copy` and adds the end of every match of delimiter (one
// for which ScansWholeCharacters holds) to out, with the scan of level (one
// the CPU has; Portable runs anywhere, a level not built here runs as
// Portable).
void ScanWithLevel(detail::SplitLevel level, std::string_view text, std::string_view delimiter,
                   char* copy, SplitBuilder& out);

// The widest level this CPU has.
detail::SplitLevel DetectSplitLevel();

}  // namespace xl
