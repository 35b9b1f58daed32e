// LineIndex: where the lines of the progress box's text start, kept for a
// text of any length (the run history), so the box and its text interface
// for screen readers find a line without scanning the text. Any thread, one
// at a time.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace xl {

// Where the lines of a text start: the start of every kEvery-th line is
// kept, so four million lines cost about two megabytes, and growing the
// text costs only the scan of what it grew by. Lines end at "\n"; the text
// after the last "\n" is a line too (empty at the end of a run log).
class LineIndex {
 public:
  static constexpr std::size_t kEvery = 16;

  LineIndex() = default;
  explicit LineIndex(std::string_view text) { Grew(text); }
  // text grew at its end since the index last saw it.
  void Grew(std::string_view text);
  // text was changed at pos: erased bytes gave way to inserted ones (the
  // index saw it before the change). newlines: the change erased or inserted
  // a "\n".
  void Edited(std::string_view text, std::size_t pos, std::size_t erased, std::size_t inserted,
              bool newlines);
  std::size_t LineCount() const { return lines_; }
  // First byte of line (0-based; clamped to the last line).
  std::size_t LineStart(std::string_view text, std::size_t line) const;
  // End of line's text, before its "\r\n" (or "\n").
  std::size_t LineEnd(std::string_view text, std::size_t line) const;
  // The line that byte pos lies in.
  std::size_t LineOf(std::string_view text, std::size_t pos) const;

 private:
  std::vector<std::size_t> starts_{0};  // starts_[k]: start of line k * kEvery
  std::size_t lines_ = 1;
  std::size_t scanned_ = 0;  // every "\n" before this is counted
};

}  // namespace xl
