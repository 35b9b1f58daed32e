// The engine's text work: addresses, tag values, keywords, form encoding
// and the lines that show a back end's answer.
#include "engine/text_work.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/piece_list.hpp"
#include "store/task_store.hpp"
#include "text/encoding.hpp"

namespace xl {

namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kKeywordSeparator = "--->";

// A marker's line breaks in the line-break style of the page it is looked
// for in, so a marker typed or stored with either style finds the page's
// breaks. A page holding "\r\n" is a CR LF page: a lone "\n" of the marker
// becomes "\r\n" and its "\r\n" stay, so a CR LF marker cuts such a page
// exactly as it stands. Any other page is an LF page: the marker's "\r\n"
// become "\n". The walk is by characters, as Find's: the byte after a lead
// byte is never a line break.
class MarkersForPage {
 public:
  MarkersForPage(std::string_view page, std::string_view start, std::string_view end)
      : start_(start), end_(end) {
    if (start.find('\n') == std::string_view::npos && end.find('\n') == std::string_view::npos) {
      return;  // the common case: nothing to look at in the page
    }
    const bool crLfPage = Find(page, kLineBreak) != kNotFound;
    startText_ = InPageStyle(start, crLfPage);
    endText_ = InPageStyle(end, crLfPage);
    start_ = startText_;
    end_ = endText_;
  }
  std::string_view Start() const { return start_; }
  std::string_view End() const { return end_; }

 private:
  static Text InPageStyle(std::string_view marker, bool crLfPage) {
    const std::string_view lineBreak = crLfPage ? kLineBreak : "\n";
    Text out;
    out.reserve(marker.size() + 8);
    for (std::size_t i = 0; i < marker.size(); ++i) {
      const char c = marker[i];
      if (static_cast<unsigned char>(c) >= 0x80 && i + 1 < marker.size()) {
        out += c;
        out += marker[++i];
      } else if (c == '\r' && i + 1 < marker.size() && marker[i + 1] == '\n') {
        out += lineBreak;
        ++i;
      } else if (c == '\n') {
        out += lineBreak;
      } else {
        out += c;
      }
    }
    return out;
  }

  std::string_view start_, end_;
  Text startText_, endText_;
};

}  // namespace

Text Placeholder(std::string_view tagName) {
  return ReplaceAll(kPlaceholderTemplate, "标签名称", tagName);
}

TextList ListPageAddresses(std::string_view addresses) {
  return Split(addresses, Find(addresses, kLineBreak) > 0 ? kLineBreak : std::string_view("\n"));
}

Text ExtractAddresses(std::string_view page, std::string_view startText, std::string_view endText) {
  if (startText.empty() || endText.empty()) return Text();
  const MarkersForPage markers(page, startText, endText);
  const std::string_view start = markers.Start();
  const std::string_view end = markers.End();
  // A piece found anywhere in the list so far is dropped (PieceList keeps
  // that test linear over a long list).
  PieceList list;
  const int startLength = TextLength(start);
  int position = 0;
  for (;;) {
    const int b = Find(page, start, position);
    if (b == kNotFound) break;
    const int e = Find(page, end, b + startLength);
    // Unterminated last piece: dropped, and the scan ends.
    if (e == kNotFound) break;
    const std::string_view piece = page.substr(static_cast<size_t>(b - 1 + startLength),
                                               static_cast<size_t>(e - b - startLength));
    if (!list.Contains(piece)) list.Add(piece);
    // e > b because the start text is not empty, so the scan advances.
    position = e;
  }
  return list.Take();
}

Text NoAddressReason(std::string_view page, std::string_view startText, std::string_view endText) {
  if (startText.empty() || endText.empty()) return "任务没有设置地址开始或结束字符串";
  if (page.empty()) return "页面是空的";
  const MarkersForPage markers(page, startText, endText);
  const int b = Find(page, markers.Start());
  if (b == kNotFound) return "页面里没有地址开始字符串";
  if (Find(page, markers.End(), b + TextLength(markers.Start())) == kNotFound) {
    return "地址开始字符串之后没有结束字符串";
  }
  return "开始与结束字符串之间没有地址";
}

Text CutBetween(std::string_view page, std::string_view startText, std::string_view endText) {
  const MarkersForPage markers(page, startText, endText);
  const std::string_view start = markers.Start();
  const std::string_view end = markers.End();
  const int a = Find(page, start);
  if (a == kNotFound) return "";
  const int from = a + TextLength(start);
  const int b = Find(page, end, from);
  if (b == kNotFound || b <= from) return "";
  return Mid(page, from, b - from);
}

Text MakeCustomText(const TagRecord& tag, Random& random) {
  Text result;
  const std::string_view kind = tag.zjbtxta;
  if (kind == "1") result = tag.zjbtxt1;
  if (kind == "2") {
    // Whole characters are drawn: a byte of 0x80 or above leads a two-byte
    // character (a lone one at the very end stands alone). A pool of one-byte
    // characters draws exactly as many numbers from the same range as bytes.
    const std::string_view pool = tag.zjbtxt2a;
    std::vector<std::string_view> characters;
    for (std::size_t i = 0; i < pool.size();) {
      const std::size_t length =
          static_cast<unsigned char>(pool[i]) >= 0x80 && i + 1 < pool.size() ? 2 : 1;
      characters.push_back(pool.substr(i, length));
      i += length;
    }
    const std::int64_t draws = ToInteger(tag.zjbtxt2b);
    if (!characters.empty()) {
      for (std::int64_t i = 0; i < draws; ++i) {
        const std::int64_t r = random.Number(1, static_cast<std::int64_t>(characters.size()));
        result += characters[static_cast<std::size_t>(r - 1)];
      }
    }
  }
  if (kind == "3") {
    result = IntegerToText(random.Number(ToInteger(tag.zjbtxt3a), ToInteger(tag.zjbtxt3b)));
  }
  if (kind == "4") {
    const TextList lines = Split(tag.zjbtxt4, kLineBreak);
    if (!lines.empty()) {
      const std::int64_t r = random.Number(1, static_cast<std::int64_t>(lines.size()));
      result = lines[static_cast<std::size_t>(r - 1)];
    }
  }
  return result;
}

bool IsBlankName(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (name.substr(i, 2) == "\xA1\xA1") {  // the full-width blank
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::vector<Text> SharedTagNames(const std::vector<Text>& names) {
  std::vector<Text> shared;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto first = std::find(names.begin(), names.end(), names[i]);
    if (first - names.begin() == static_cast<std::ptrdiff_t>(i) &&
        std::find(names.begin() + static_cast<std::ptrdiff_t>(i) + 1, names.end(), names[i]) !=
            names.end()) {
      shared.push_back(names[i]);
    }
  }
  return shared;
}

Text SharedTagNameWarning(std::string_view name) {
  return Join({"有多个标签都叫“", name, "”：发布地址和发布数据中的 ", Placeholder(name),
               " 只会换成其中第一个标签的值。请给它们起不同的名称。"});
}

Text ReplaceKeywords(std::string_view value, std::string_view list) {
  return KeywordReplacer(list).Apply(Text(value));
}

KeywordReplacer::KeywordReplacer(std::string_view list) {
  for (const std::string_view line : Split(list, kLineBreak)) {
    const TextList pieces = Split(line, kKeywordSeparator);
    if (pieces.size() < 2 || pieces[0].empty()) continue;
    lines_.emplace_back(pieces[0], pieces[1]);
  }
}

Text KeywordReplacer::Apply(Text value) const {
  for (const auto& [oldText, newText] : lines_) {
    // The scan that finds the first one goes on from there; a value without
    // it is not copied.
    const int first = Find(value, oldText);
    if (first != kNotFound) value = ReplaceAll(value, oldText, newText, first);
  }
  return value;
}

bool InsertionWanted(std::string_view iniFile, std::string_view task, std::string_view tagName) {
  const Text type = ReadTagType(iniFile, task);
  return type == tagName || type == "全部";
}

namespace {

// The byte position (1-based) of the start of the character that holds byte
// position r. Characters are walked from the start: a byte of 0x80 or above
// leads a two-byte character, and a line break "\r\n" counts as one, so an
// insertion never splits either.
int CharacterStartAt(std::string_view text, std::int64_t r) {
  std::size_t i = 0;
  for (;;) {
    std::size_t length = 1;
    const bool pair = static_cast<unsigned char>(text[i]) >= 0x80 || text[i] == '\r';
    if (pair && i + 1 < text.size() && (text[i] != '\r' || text[i + 1] == '\n')) length = 2;
    if (static_cast<std::int64_t>(i + length) >= r || i + length >= text.size()) {
      return static_cast<int>(i) + 1;
    }
    i += length;
  }
}

}  // namespace

Text InsertKeywords(std::string_view value, std::string_view list, std::int64_t count,
                    Random& random) {
  Text text(value);
  const TextList keywords = Split(list, kLineBreak);
  // A keyword that is no whole GBK text (a lead byte at its end) would glue
  // itself to the character after it; such a draw inserts nothing.
  std::vector<bool> whole;
  for (const std::string_view keyword : keywords) whole.push_back(IsValidGbk(keyword));
  for (std::int64_t i = 0; i < count; ++i) {
    text = ToFullWidth(text);
    const int length = TextLength(text);
    if (length > 10 && !keywords.empty()) {
      // The drawn byte position moves back to the start of its character:
      // in an all-double-byte text that is the odd position at or before it,
      // and a lone line feed or other one-byte character does not shift it.
      const int r = CharacterStartAt(text, random.Number(2, length));
      const std::int64_t k = random.Number(1, static_cast<std::int64_t>(keywords.size()));
      const auto index = static_cast<std::size_t>(k - 1);
      if (whole[index]) text = ReplaceAt(text, r, 0, Join({" ", keywords[index]}));
    }
  }
  return ToHalfWidth(text);
}

namespace {

// What each byte becomes: itself, the blank's replacement or %XX (upper-case
// hex), up to three bytes and their count.
struct EncodedByte {
  char bytes[3];
  unsigned char length;
};
using EncodeTable = std::array<EncodedByte, 256>;

// ASCII letters, digits and the bytes of kept stay; a blank becomes blank
// (when it is not 0); everything else is percent-encoded.
constexpr EncodeTable MakeEncodeTable(std::string_view kept, char blank) {
  constexpr char kHex[] = "0123456789ABCDEF";
  EncodeTable table{};
  for (int c = 0; c < 256; ++c) {
    EncodedByte& e = table[static_cast<std::size_t>(c)];
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      kept.find(static_cast<char>(c)) != kept.npos;
    if (keep) {
      e = {{static_cast<char>(c), 0, 0}, 1};
    } else if (c == ' ' && blank != 0) {
      e = {{blank, 0, 0}, 1};
    } else {
      e = {{'%', kHex[c >> 4], kHex[c & 0x0F]}, 3};
    }
  }
  return table;
}
constexpr EncodeTable kFormTable = MakeEncodeTable("-._*", '+');
constexpr EncodeTable kAddressTable = MakeEncodeTable("-._~", 0);

// Written straight into a buffer of the longest size, four bytes a step (the
// fourth is overwritten by the next byte's or cut off at the end): no growth
// and no branch per byte.
Text PercentEncode(std::string_view value, const EncodeTable& table) {
  static_assert(sizeof(EncodedByte) == 4);
  Text out(value.size() * 3 + 1, '\0');
  char* to = out.data();
  for (const char c : value) {
    const EncodedByte& e = table[static_cast<unsigned char>(c)];
    std::memcpy(to, &e, sizeof e);
    to += e.length;
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

}  // namespace

Text FormEncode(std::string_view value) {
  return PercentEncode(value, kFormTable);
}

Text AddressEncode(std::string_view value) {
  return PercentEncode(value, kAddressTable);
}

namespace {

// The UTF-8 bytes of a Unicode scalar value; "" for a surrogate or a value
// beyond U+10FFFF.
std::string Utf8Of(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return out;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The first n characters of a GBK text (a byte of 0x80 or above starts a
// two-byte character), and whether anything was left out.
std::string_view FirstCharacters(std::string_view text, int n, bool* cut) {
  std::size_t i = 0;
  for (int count = 0; i < text.size() && count < n; ++count) {
    i += static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
  }
  *cut = i < text.size();
  return text.substr(0, i);
}

}  // namespace

Text ForeignReferencesToUtf8(std::string_view utf8, TextConverter& converter) {
  std::size_t at = utf8.find("&#");
  if (at == std::string_view::npos) return Text(utf8);
  Text out;
  out.reserve(utf8.size());
  std::size_t done = 0;
  for (; at != std::string_view::npos; at = utf8.find("&#", at + 1)) {
    if (at < done) continue;
    // Decimal digits, no leading zero, at most seven of them, then ";".
    std::size_t end = at + 2;
    std::uint32_t cp = 0;
    while (end < utf8.size() && end - at - 2 < 7 && utf8[end] >= '0' && utf8[end] <= '9') {
      cp = cp * 10 + static_cast<std::uint32_t>(utf8[end] - '0');
      ++end;
    }
    const std::size_t digits = end - at - 2;
    if (digits == 0 || utf8[at + 2] == '0' || end >= utf8.size() || utf8[end] != ';') continue;
    const std::string_view reference = utf8.substr(at, end + 1 - at);
    const std::string character = Utf8Of(cp);
    // Only what the decoder of UTF-8 pages would have written for it.
    if (character.empty() || converter.Utf8ToGbkText(character) != reference) continue;
    out.append(utf8.substr(done, at - done)).append(character);
    done = end + 1;
  }
  out.append(utf8.substr(done));
  return out;
}

Text BackEndAnswerText(long status, std::string_view failure, std::string_view body,
                       std::string_view decoded, std::string_view charset) {
  Text text = "返回内容：";
  if (!failure.empty()) {
    text += Join({"没有回应（", failure, "）\r\n"});
  } else {
    text += "HTTP " + IntegerToText(status) + "\r\n";
    if (body.empty()) {
      text += "（回应为空）\r\n";
    } else if (decoded.empty()) {
      text += Join({"（回应无法按发布网站编码 ", charset, " 解码，共 ",
                    IntegerToText(static_cast<std::int64_t>(body.size())), " 字节）\r\n"});
    } else {
      bool cut = false;
      text += FirstCharacters(decoded, kAnswerCharacters, &cut);
      if (cut) {
        text += "……";
      }
      if (!text.ends_with('\n')) text += "\r\n";
    }
  }
  text += Text(50, '-') + "\r\n";
  return text;
}

}  // namespace xl
