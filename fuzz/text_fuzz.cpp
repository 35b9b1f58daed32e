// libFuzzer target over the character-aware scans, the width conversions and
// the GBK <-> UTF-8 conversions. Besides crashes and undefined behaviour it
// checks the scans against a plain model that steps character by character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "text/text.hpp"

namespace {

using xl::Text;

bool MatchesAt(std::string_view text, size_t i, std::string_view sought, bool fold) {
  if (text.size() - i < sought.size()) return false;
  for (size_t j = 0; j < sought.size(); ++j) {
    char a = text[i + j], b = sought[j];
    if (fold) {
      if (a >= 'A' && a <= 'Z') a = char(a + 32);
      if (b >= 'A' && b <= 'Z') b = char(b + 32);
    }
    if (a != b) return false;
  }
  return true;
}

size_t Step(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
}

int ModelFind(std::string_view text, std::string_view sought, int start, bool fold) {
  const size_t s = start > 1 ? size_t(start - 1) : 0;
  if (s >= text.size()) return -1;
  if (sought.empty()) return 1;
  for (size_t i = s; i < text.size(); i += Step(text, i)) {
    if (MatchesAt(text, i, sought, fold)) return int(i) + 1;
  }
  return -1;
}

std::string ModelReplaceAll(std::string_view text, std::string_view old, std::string_view neu,
                            int start, int count, bool fold) {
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

xl::TextList ModelSplit(std::string_view text, std::string_view delim, int most) {
  xl::TextList out;
  if (text.empty() || most == 0) return out;
  if (delim.empty()) return {Text(text)};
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

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// Input: [flags][start][count][sought length] sought bytes, then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool fold = data[0] & 1;
  const int start = int(data[1] % 40) - 4;
  const int count = int(data[2] % 6) - 1;
  const size_t soughtLength = std::min<size_t>(data[3] % 16, size - 4);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::string_view sought = rest.substr(0, soughtLength);
  const std::string_view text = rest.substr(soughtLength);

  Check(xl::Find(text, sought, start, fold) == ModelFind(text, sought, start, fold));
  Check(xl::ReplaceAll(text, sought, "<>", start, count, !fold) ==
        ModelReplaceAll(text, sought, "<>", start, count, fold));
  Check(xl::Split(text, sought, count) == ModelSplit(text, sought, count));

  const Text full = xl::ToFullWidth(text);
  Check(xl::ToHalfWidth(full) == xl::ToHalfWidth(text));
  xl::ToInteger(text);
  xl::ToNumber(text);
  xl::RemoveSpaces(text);

  const Text gbk = xl::Utf8ToGbkText(rest);
  const xl::Bytes utf8 = xl::GbkTextToUtf8(rest);
  if (xl::IsValidGbk(text) && text.find('\0') == std::string_view::npos) {
    Check(xl::Utf8ToGbkText(xl::GbkTextToUtf8(text)) == text);
  }
  xl::OsPath(text);
  (void)gbk;
  (void)utf8;
  return 0;
}
