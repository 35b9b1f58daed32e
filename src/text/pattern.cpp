#include "text/pattern.hpp"

#include <boost/regex.hpp>
#include <iterator>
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
  if (text.empty()) return Text();
  Text out;
  out.reserve(text.size());
  try {
    boost::regex_replace(std::back_inserter(out), text.begin(), text.end(), impl_->expression, "");
  } catch (const std::exception&) {
    // Boost gives up on pathological backtracking; the text stays as it was.
    return Text(text);
  }
  return out;
}

PatternList::PatternList(std::string_view lines) {
  for (const std::string_view line : Split(lines, "\r\n")) {
    patterns_.push_back(line.empty() ? std::nullopt : Pattern::Compile(line));
  }
}

Text PatternList::RemoveAll(std::string_view text) const {
  Text value(text);
  for (const auto& pattern : patterns_) {
    if (pattern) value = pattern->RemoveMatches(value);
  }
  return value;
}

}  // namespace xl
