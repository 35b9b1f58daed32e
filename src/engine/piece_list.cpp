#include "engine/piece_list.hpp"

#include <functional>

namespace xl {

namespace {

constexpr std::uint32_t kFree = UINT32_MAX;
constexpr std::string_view kLineBreak = "\r\n";

std::uint64_t HashOf(std::string_view piece) {
  return std::hash<std::string_view>{}(piece);
}

}  // namespace

bool PieceList::IsEntry(std::string_view piece, std::uint64_t hash) const {
  if (entries_.empty()) return false;
  const std::size_t mask = entries_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Entry& e = entries_[i];
    if (e.length == kFree) return false;
    if (e.hash == hash && std::string_view(text_).substr(e.offset, e.length) == piece) return true;
  }
}

void PieceList::InsertEntry(const Entry& entry) {
  const std::size_t mask = entries_.size() - 1;
  std::size_t i = entry.hash & mask;
  while (entries_[i].length != kFree) i = (i + 1) & mask;
  entries_[i] = entry;
}

bool PieceList::Contains(std::string_view piece) const {
  // An empty text finds nothing, and an empty piece is found in any other.
  if (text_.empty()) return false;
  if (piece.empty()) return true;
  // Every piece taken before stands at a character start of the text (the
  // line break before it ends any character), so an equal one is found.
  if (IsEntry(piece, HashOf(piece))) return true;
  return windows_.MayContain(piece) && Find(text_, piece) != kNotFound;
}

void PieceList::Add(std::string_view piece) {
  if ((used_ + 1) * 2 > entries_.size()) {
    std::vector<Entry> old = std::move(entries_);
    entries_.assign(old.empty() ? 1024 : old.size() * 2, Entry{0, 0, kFree});
    for (const Entry& e : old) {
      if (e.length != kFree) InsertEntry(e);
    }
  }
  InsertEntry(Entry{HashOf(piece), static_cast<std::uint32_t>(text_.size()),
                    static_cast<std::uint32_t>(piece.size())});
  ++used_;
  text_ += piece;
  text_ += kLineBreak;
  windows_.Append(piece);
  windows_.Append(kLineBreak);
}

}  // namespace xl
