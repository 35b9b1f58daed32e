#include "engine/back_end_template.hpp"

#include <algorithm>

#include "engine/request_headers.hpp"
#include "engine/text_work.hpp"

namespace xl {

namespace {

bool IsLeadByte(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

// Bytes of the character starting at at: two for a GBK lead byte with a byte
// after it, else one.
std::size_t CharLength(std::string_view text, std::size_t at) {
  return IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

// The length of a login-page placeholder starting at at, 0 when there is none
// (no "|" or no "]" after the mark). "|" and "]" are ASCII: found at
// character starts only.
std::size_t LoginPageMarkLength(std::string_view text, std::size_t at) {
  const std::string_view mark = kLoginPageMark;
  if (text.substr(at, mark.size()) != mark) return 0;
  bool barSeen = false;
  for (std::size_t i = at + mark.size(); i < text.size(); i += CharLength(text, i)) {
    if (!barSeen && text[i] == '|') {
      barSeen = true;
    } else if (barSeen && text[i] == ']') {
      return i + 1 - at;
    }
  }
  return 0;
}

}  // namespace

Text TemplateForUtf8BackEnd(std::string_view text, const std::vector<Text>& placeholders,
                            TemplateUse use, TextConverter& converter) {
  std::vector<std::string_view> names(placeholders.begin(), placeholders.end());
  std::erase_if(names, [](std::string_view p) { return p.empty(); });
  std::sort(names.begin(), names.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  Text out;
  out.reserve(text.size() + text.size() / 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '[') {
      std::size_t kept = LoginPageMarkLength(text, i);
      for (std::size_t n = 0; kept == 0 && n < names.size(); ++n) {
        if (text.substr(i, names[n].size()) == names[n]) kept = names[n].size();
      }
      if (kept == 0) kept = 1;
      out.append(text.substr(i, kept));
      i += kept;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A run of non-ASCII characters (a trail byte may be ASCII: taken with
    // its lead).
    const std::size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) {
      i += CharLength(text, i);
    }
    const Bytes bytes = converter.GbkTextToUtf8(text.substr(start, i - start));
    // Every byte of a multi-byte UTF-8 character is 0x80 or above: form
    // encoding turns each into %XX.
    if (use == TemplateUse::kHeader) {
      out.append(bytes);
    } else {
      out += FormEncode(bytes);
    }
  }
  return out;
}

}  // namespace xl
