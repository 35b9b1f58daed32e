#include "text/pattern.hpp"

#include <boost/regex.hpp>
#include <locale>

namespace xl {

struct Pattern::Impl {
  boost::regex expression;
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
