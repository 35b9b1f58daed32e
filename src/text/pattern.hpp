// Removal patterns: Boost.Regex Perl syntax on GBK bytes, case ignored, "."
// matching line breaks and "^"/"$" at every line (Boost's Perl defaults).
#pragma once

#include <memory>
#include <optional>

#include "text/text.hpp"

namespace xl {

class Pattern {
 public:
  // Empty when the expression does not compile.
  static std::optional<Pattern> Compile(std::string_view expression);
  // Every non-overlapping match, left to right, replaced by "".
  Text RemoveMatches(std::string_view text) const;
  // The same into *out; false, with *out empty, when nothing matched (or
  // the search gave up), so the caller can keep text as it is.
  bool RemoveMatchesInto(std::string_view text, Text* out) const;

  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;

 private:
  struct Impl;
  explicit Pattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Compiles each line of a "\r\n"-separated list once; lines that fail to
// compile (or are empty) are kept as no-ops.
class PatternList {
 public:
  explicit PatternList(std::string_view lines);
  Text RemoveAll(Text text) const;

 private:
  std::vector<std::optional<Pattern>> patterns_;
};

}  // namespace xl
