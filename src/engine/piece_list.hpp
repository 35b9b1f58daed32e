// The address list of a page as it grows: pieces, each followed by a line
// break, and a fast answer to "does this piece occur in the list so far?"
// with the meaning of a character-aligned find over the list's text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/gram_filter.hpp"
#include "text/text.hpp"

namespace xl {

class PieceList {
 public:
  bool Contains(std::string_view piece) const;
  void Add(std::string_view piece);
  Text Take() { return std::move(text_); }

 private:
  struct Entry {
    std::uint64_t hash;
    std::uint32_t offset;  // into text_
    std::uint32_t length;
  };
  bool IsEntry(std::string_view piece, std::uint64_t hash) const;
  void InsertEntry(const Entry& entry);

  Text text_;
  GramFilter windows_;
  std::vector<Entry> entries_;  // open addressing; length UINT32_MAX marks a free slot
  std::size_t used_ = 0;
};

}  // namespace xl
