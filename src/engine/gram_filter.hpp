// A quick "certainly not there" for texts sought in a growing byte string.
//
// It keeps the 4-byte and the 8-byte windows that start at even offsets of
// the string. A text that occurs in the string has, among any two windows of
// it that start one byte apart, one that starts at an even offset there, so it
// is kept: a text with two such windows missing cannot occur. A text that
// passes may occur (at any offset, also at a trail byte of GBK text), so the
// caller looks it up properly; texts under 5 bytes always pass. Appending
// costs O(bytes), asking O(length of the text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xl {

class GramFilter {
 public:
  void Append(std::string_view bytes);
  bool MayContain(std::string_view sought) const;

 private:
  // Open addressing over window values; 0 marks a free slot, so a window
  // whose value is 0 (only zero bytes) is kept as a flag instead.
  template <typename Window>
  class WindowSet {
   public:
    void Insert(Window window);
    bool Contains(Window window) const;

   private:
    std::size_t Slot(Window window) const;
    std::vector<Window> slots_;
    std::size_t used_ = 0;
    int shift_ = 64;
    bool hasZero_ = false;
  };

  std::string tail_;        // the last 7 bytes appended, for windows across appends
  std::uint64_t size_ = 0;  // bytes appended so far
  WindowSet<std::uint32_t> four_;
  WindowSet<std::uint64_t> eight_;
};

}  // namespace xl
