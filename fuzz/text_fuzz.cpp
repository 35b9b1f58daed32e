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
#include "text/text_model.hpp"

namespace {

using xl::Text;
using xl::model::ModelFind;
using xl::model::ModelReplaceAll;
using xl::model::ModelSplit;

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
  Check(xl::model::Members(xl::Split(text, sought, count)) == ModelSplit(text, sought, count));

  const Text full = xl::ToFullWidth(text);
  Check(xl::ToHalfWidth(full) == xl::ToHalfWidth(text));
  xl::ToInteger(text);
  xl::ToNumber(text);
  xl::RemoveSpaces(text);

  const Text gbk = xl::Utf8ToGbkText(rest);
  const xl::Bytes utf8 = xl::GbkTextToUtf8(rest);
  // 0x80 alone (the euro sign) comes back as "&#8364;".
  if (xl::IsValidGbk(text) && text.find('\0') == std::string_view::npos &&
      text.find('\x80') == std::string_view::npos) {
    Check(xl::Utf8ToGbkText(xl::GbkTextToUtf8(text)) == text);
  }
  xl::OsPath(text);
  (void)gbk;
  (void)utf8;
  return 0;
}
