// The text work of a run: cutting addresses and tag values, custom text,
// keyword replacement and insertion, the encodings of values for a back end,
// and the lines that show a back end's answer. Pure functions (and
// KeywordReplacer, a list read once); no state, no requests.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "store/records.hpp"
#include "text/encoding.hpp"
#include "text/random.hpp"
#include "text/text.hpp"

namespace xl {

// The placeholder template; "标签名称" stands for the tag's name.
inline constexpr const char* kPlaceholderTemplate = "[标签:标签名称]";
// "[标签:" + name + "]".
Text Placeholder(std::string_view tagName);

// Each address cut between start and end followed by "\r\n", in page order,
// without repeats (substring test on the result, so a piece found inside an
// earlier one is dropped). Always ends: a start text with no end text after
// it ends the scan and its piece is dropped; an empty start or end text
// yields no addresses. A line break inside start or end matches the page's
// line break: on a page holding "\r\n" the markers' breaks are "\r\n"
// (a CR LF marker cuts it as it stands), on any other page "\n".
Text ExtractAddresses(std::string_view page, std::string_view start, std::string_view end);
// Why ExtractAddresses found nothing on the page, for the user (GBK).
Text NoAddressReason(std::string_view page, std::string_view start, std::string_view end);
// The list-page addresses of a task's address box, one a line: split at
// "\r\n", or at "\n" when the text holds no "\r\n" (a task file written on
// Linux), so an LF list is never taken for one long address.
TextList ListPageAddresses(std::string_view addresses);
// The piece after the first start text up to the next end text; "" when either
// is missing or they are adjacent. Line breaks in the markers match the
// page's, as for ExtractAddresses.
Text CutBetween(std::string_view page, std::string_view start, std::string_view end);
// Kinds "1" fixed, "2" random characters of a pool (whole GBK characters),
// "3" random number, "4" random line; any other kind gives "". Draws from
// random as it stands: the caller seeds it (the run seeds it from the clock
// before every call).
Text MakeCustomText(const TagRecord& tag, Random& random);
// A task name that says nothing: empty, or only blanks (one-byte blanks, tabs,
// line breaks and the full-width blank).
bool IsBlankName(std::string_view name);
// The names that two or more of the tags share, each once, in the order of
// their first tag. A run fills the placeholder of such a name from the first
// of them only.
std::vector<Text> SharedTagNames(const std::vector<Text>& names);
// What the user is told about such a name.
Text SharedTagNameWarning(std::string_view name);
// Lines "old--->new", applied in order, each on the result of the one before.
// Lines with fewer than two pieces and lines with an empty old text are skipped.
Text ReplaceKeywords(std::string_view value, std::string_view list);
// The same with the list read once, for a run that applies it to every value.
class KeywordReplacer {
 public:
  explicit KeywordReplacer(std::string_view list);
  Text Apply(Text value) const;

 private:
  std::vector<std::pair<Text, Text>> lines_;  // old, new
};
// cif.ini's tag type for the task is exactly tagName or "全部".
bool InsertionWanted(std::string_view iniFile, std::string_view task, std::string_view tagName);
// count insertions of " " + a random keyword at a random character start of
// the full-width text (only while it is longer than 10 bytes); the result is
// always converted back to half width. Characters are walked from the start
// (a lone line feed does not shift them; "\r\n" is never split), so valid
// GBK stays valid GBK. An empty list, or a drawn keyword that is no valid GBK
// text, inserts nothing. Draws from random as it stands (the caller seeds it).
Text InsertKeywords(std::string_view value, std::string_view list, std::int64_t count,
                    Random& random);
// application/x-www-form-urlencoded over the value's bytes: A-Z a-z 0-9 - . _ *
// kept, blank as "+", every other byte as %XX (upper-case hex).
Text FormEncode(std::string_view value);
// For a value put into an address (path or query): A-Z a-z 0-9 - . _ ~ kept,
// every other byte, a blank included, as %XX (upper-case hex).
Text AddressEncode(std::string_view value);

// For a UTF-8 back end, over a value already converted to UTF-8: every
// reference "&#N;" that the decoding of a UTF-8 page writes for a character
// without a two-byte GBK form (N decimal, no leading zero; U+00A0, the euro
// sign, an emoji) becomes that character's UTF-8 bytes, so the back end gets
// the text of the source. Other references ("&#60;", "&#x41;", "&#20013;")
// are the page's own markup and stay as they are. A reference written as such
// in a source page's markup cannot be told from one the decoder made; for a
// character GBK lacks, both mean the same character.
Text ForeignReferencesToUtf8(std::string_view utf8, TextConverter& converter);

// The lines the returned-text box gets for a back end's answer:
// "返回内容：HTTP " + status (or "返回内容：没有回应（" + failure + "）"), then
// the first kAnswerCharacters characters of the decoded answer, then a rule.
// body: the bytes received; decoded: their text by the back end's charset.
inline constexpr int kAnswerCharacters = 2000;
Text BackEndAnswerText(long status, std::string_view failure, std::string_view body,
                       std::string_view decoded, std::string_view charset);

}  // namespace xl
