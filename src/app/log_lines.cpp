/*
 * Keeps LineIndex's sparse table of line starts current and answers line questions by walking at
 * most kEvery - 1 newlines from the nearest kept start, using memchr. Grew scans only the bytes
 * past scanned_. Edited either shifts the kept starts after an edit that adds or removes no
 * newline, or drops the starts past the edit and rescans from the last kept one. Every call takes
 * the text as it is now, which must be the text the index last saw.
 */
#include "app/log_lines.hpp"

#include <algorithm>
#include <cstring>

namespace xl {
namespace {

std::size_t FindNewline(std::string_view text, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* at = std::memchr(text.data() + from, '\n', text.size() - from);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data())
            : std::string_view::npos;
}

}  // namespace

void LineIndex::Grew(std::string_view text) {
  for (std::size_t p = FindNewline(text, scanned_); p != std::string_view::npos;
       p = FindNewline(text, p + 1)) {
    if (lines_ % kEvery == 0) starts_.push_back(p + 1);
    ++lines_;
  }
  scanned_ = text.size();
}

void LineIndex::Edited(std::string_view text, std::size_t pos, std::size_t erased,
                       std::size_t inserted, bool newlines) {
  // Starts at or before pos stand where they stood.
  const auto kept = std::upper_bound(starts_.begin(), starts_.end(), pos);
  if (!newlines) {
    // The same lines: those after the change only moved.
    for (auto it = kept; it != starts_.end(); ++it) *it = *it - erased + inserted;
    scanned_ = scanned_ - erased + inserted;
    return;
  }
  // The starts after the edit are dropped; the first start is 0 and always stays.
  starts_.erase(kept, starts_.end());
  lines_ = (starts_.size() - 1) * kEvery + 1;
  scanned_ = starts_.back();
  Grew(text);
}

std::size_t LineIndex::LineStart(std::string_view text, std::size_t line) const {
  // Line numbers past the end clamp to the last line.
  line = std::min(line, lines_ - 1);
  std::size_t p = starts_[line / kEvery];
  for (std::size_t i = line % kEvery; i > 0; --i) p = FindNewline(text, p) + 1;
  return p;
}

std::size_t LineIndex::LineEnd(std::string_view text, std::size_t line) const {
  const std::size_t start = LineStart(text, line);
  std::size_t end = FindNewline(text, start);
  if (end == std::string_view::npos) return text.size();
  // A "\r" just before the "\n" belongs to the break, not to the line's text.
  if (end > start && text[end - 1] == '\r') --end;
  return end;
}

std::size_t LineIndex::LineOf(std::string_view text, std::size_t pos) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), pos);
  const std::size_t block = static_cast<std::size_t>(after - starts_.begin()) - 1;
  std::size_t line = block * kEvery;
  for (std::size_t p = starts_[block];; ++line) {
    const std::size_t q = FindNewline(text, p);
    // A "\n" at pos still belongs to this line. The walk also stops on the last counted line, so a
    // pos past the last newline lands there.
    if (q == std::string_view::npos || q >= pos || line + 1 >= lines_) return line;
    p = q + 1;
  }
}

}  // namespace xl
