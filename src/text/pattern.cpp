#include "text/pattern.hpp"

#include <boost/regex.hpp>
#include <cstring>
#include <locale>

namespace xl {

namespace {

char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes that stand for themselves at the top level of a Perl expression (no
// escape, class, group, anchor or quantifier), none a letter of a two-byte
// character.
bool IsPlainLiteral(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("<>!-/=:\"',;@%&~_ ", c) != nullptr && c != '\0';
}

// The text every match must start with, folded: the expression's leading
// plain bytes, less the last when a quantifier follows it (it may repeat
// zero times). Empty when there is none or the expression has an
// alternative anywhere (a match may then start otherwise).
std::string RequiredStart(std::string_view expression) {
  if (expression.find('|') != std::string_view::npos) return {};
  std::size_t n = 0;
  while (n < expression.size() && IsPlainLiteral(static_cast<unsigned char>(expression[n]))) ++n;
  if (n < expression.size() && std::strchr("*+?{", expression[n]) != nullptr && n > 0) --n;
  std::string start(expression.substr(0, n));
  for (char& c : start) c = FoldAscii(c);
  return start;
}

// Whether text holds folded, ASCII letters compared without case.
bool ContainsFolded(std::string_view text, std::string_view folded) {
  if (folded.size() > text.size()) return false;
  const char first = folded[0];
  const bool letter = first >= 'a' && first <= 'z';
  const char* p = text.data();
  const char* const last = text.data() + (text.size() - folded.size());
  for (; p <= last; ++p) {
    if (letter) {
      if ((*p | 0x20) != first) continue;
    } else {
      p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(last - p) + 1));
      if (p == nullptr) return false;
    }
    std::size_t i = 1;
    while (i < folded.size() && FoldAscii(p[i]) == folded[i]) ++i;
    if (i == folded.size()) return true;
  }
  return false;
}

}  // namespace

struct Pattern::Impl {
  boost::regex expression;
  // Text without it cannot match: the search is skipped (the usual removal
  // pattern, "<script...", finds nothing in most values it is run on).
  std::string requiredStart;
};

Pattern::Pattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

std::optional<Pattern> Pattern::Compile(std::string_view expression) {
  auto impl = std::make_unique<Impl>();
  // The classic locale folds ASCII letters only, whatever locale the window
  // toolkit installs, so bytes of two-byte characters are never folded.
  impl->expression.imbue(std::locale::classic());
  try {
    impl->expression.assign(expression.data(), expression.data() + expression.size(),
                            boost::regex::perl | boost::regex::icase);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  impl->requiredStart = RequiredStart(expression);
  return Pattern(std::move(impl));
}

Text Pattern::RemoveMatches(std::string_view text) const {
  Text out;
  if (!RemoveMatchesInto(text, &out)) return Text(text);
  return out;
}

bool Pattern::RemoveMatchesInto(std::string_view text, Text* out) const {
  // What boost::regex_replace with an empty format does, with the text
  // between matches appended a piece at a time rather than a byte at a time.
  out->clear();
  if (text.empty()) return false;
  const std::string& required = impl_->requiredStart;
  if (!required.empty() && !ContainsFolded(text, required)) return false;
  using Iterator = boost::regex_iterator<const char*>;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  try {
    Iterator match(begin, end, impl_->expression);
    if (match == Iterator()) return false;
    out->reserve(text.size());
    const char* kept = begin;
    for (; match != Iterator(); ++match) {
      out->append(kept, (*match)[0].first);
      kept = (*match)[0].second;
    }
    out->append(kept, end);
  } catch (const std::exception&) {
    // Boost gives up on pathological backtracking; the text stays as it was.
    out->clear();
    return false;
  }
  return true;
}

PatternList::PatternList(std::string_view lines) {
  for (const std::string_view line : Split(lines, "\r\n")) {
    patterns_.push_back(line.empty() ? std::nullopt : Pattern::Compile(line));
  }
}

Text PatternList::RemoveAll(Text value) const {
  Text removed;
  for (const auto& pattern : patterns_) {
    if (pattern && pattern->RemoveMatchesInto(value, &removed)) value.swap(removed);
  }
  return value;
}

}  // namespace xl
