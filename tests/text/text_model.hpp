// A plain model of the character-aware scans that steps character by
// character: the reference the fast find, replace all and split are checked
// against (unit tests and the fuzz target).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace xl::model {

// Folding applies to the sought text's one-byte characters only; the trail
// byte of a two-byte character is compared as it is.
inline bool MatchesAt(std::string_view text, size_t i, std::string_view sought, bool fold) {
  if (text.size() - i < sought.size()) return false;
  bool trail = false;
  for (size_t j = 0; j < sought.size(); ++j) {
    char a = text[i + j], b = sought[j];
    if (fold && !trail) {
      if (a >= 'A' && a <= 'Z') a = char(a + 32);
      if (b >= 'A' && b <= 'Z') b = char(b + 32);
    }
    if (a != b) return false;
    trail = !trail && static_cast<unsigned char>(sought[j]) >= 0x80;
  }
  return true;
}

inline size_t Step(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
}

inline int ModelFind(std::string_view text, std::string_view sought, int start, bool fold) {
  const size_t s = start > 1 ? size_t(start - 1) : 0;
  if (s >= text.size()) return -1;
  if (sought.empty()) return 1;
  for (size_t i = s; i < text.size(); i += Step(text, i)) {
    if (MatchesAt(text, i, sought, fold)) return int(i) + 1;
  }
  return -1;
}

inline std::string ModelReplaceAll(std::string_view text, std::string_view old,
                                   std::string_view neu, int start, int count, bool fold) {
  const size_t s = start > 1 ? size_t(start - 1) : 0;
  if (text.empty() || old.empty() || s >= text.size() || count == 0) return std::string(text);
  std::string out(text.substr(0, s));
  int made = 0;
  size_t i = s;
  while (i < text.size()) {
    if (MatchesAt(text, i, old, fold)) {
      out += neu;
      i += old.size();
      if (++made == count) break;
    } else {
      const size_t k = Step(text, i);
      out += text.substr(i, k);
      i += k;
    }
  }
  if (i < text.size()) out += text.substr(i);
  return out;
}

// The members of a list as separate texts, to compare with the model.
inline std::vector<std::string> Members(const xl::TextList& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

inline std::vector<std::string> ModelSplit(std::string_view text, std::string_view delim,
                                           int most = -1) {
  std::vector<std::string> out;
  if (text.empty() || most == 0) return out;
  if (delim.empty()) return {std::string(text)};
  size_t prev = 0, i = 0;
  while (i < text.size()) {
    if (MatchesAt(text, i, delim, false)) {
      out.emplace_back(text.substr(prev, i - prev));
      i += delim.size();
      prev = i;
      if (most > 0 && out.size() == size_t(most)) return out;
    } else {
      i += Step(text, i);
    }
  }
  if (prev < text.size()) out.emplace_back(text.substr(prev));
  return out;
}

}  // namespace xl::model
