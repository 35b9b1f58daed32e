// The engine's text work: addresses, tag values, keywords, form encoding, and
// the wait between articles.
#include "engine/engine.hpp"

#include <algorithm>

#include "engine/piece_list.hpp"
#include "text/host.hpp"

namespace xl {

namespace {

// Every list is split on CRLF only: a list whose lines end in a bare LF counts as one line.
constexpr std::string_view kLineBreak = "\r\n";
// A line "上网--->聊天" splits into "上网", replaced by "聊天".
constexpr std::string_view kKeywordSeparator = "--->";
// Longest wait slice: a stop set from outside the event pump (a signal) is
// seen within this time.
constexpr std::int64_t kWaitSliceMs = 10;

}  // namespace

Text Placeholder(std::string_view tagName) {
  return ReplaceAll(kPlaceholderTemplate, "标签名称", tagName);
}

Text ExtractAddresses(std::string_view page, std::string_view start, std::string_view end) {
  if (start.empty() || end.empty()) return Text();
  // A piece found anywhere in the list so far is dropped (PieceList keeps
  // that test linear over a long list).
  PieceList list;
  const int startLength = TextLength(start);
  int position = 0;
  for (;;) {
    const int b = Find(page, start, position);
    if (b == kNotFound) break;
    // Positions are 1-based. Example: page "xAyz|", start "A", end "|": b=2, e=5, and the piece is
    // substr(2, 2) = "yz".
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

Text CutBetween(std::string_view page, std::string_view start, std::string_view end) {
  const int a = Find(page, start);
  if (a == kNotFound) return "";
  const int from = a + TextLength(start);
  const int b = Find(page, end, from);
  // An empty piece also gives "": with "AB", start "A" and end "B", from=2 and b=2.
  if (b == kNotFound || b <= from) return "";
  return Mid(page, from, b - from);
}

Text MakeCustomText(const TagRecord& tag, Random& random) {
  Text result;
  // Any kind other than "1" to "4" gives "". With kind "2", a draw count of zero or less also
  // gives "".
  const std::string_view kind = tag.zjbtxta;
  if (kind == "1") result = tag.zjbtxt1;
  if (kind == "2") {
    const std::string_view pool = tag.zjbtxt2a;
    const std::int64_t draws = ToInteger(tag.zjbtxt2b);
    if (!pool.empty()) {
      for (std::int64_t i = 0; i < draws; ++i) {
        const std::int64_t r = random.Number(1, static_cast<std::int64_t>(pool.size()));
        result += pool[static_cast<std::size_t>(r - 1)];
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

Text ReplaceKeywords(std::string_view value, std::string_view list) {
  Text result(value);
  for (const Text& line : Split(list, kLineBreak)) {
    const TextList pieces = Split(line, kKeywordSeparator);
    // Lines with no separator or an empty left side are skipped. Text after a second separator is
    // ignored. Lines apply in list order, so later lines see the results of earlier ones.
    if (pieces.size() < 2 || pieces[0].empty()) continue;
    result = ReplaceAll(result, pieces[0], pieces[1]);
  }
  return result;
}

bool InsertionWanted(std::string_view iniFile, std::string_view task, std::string_view tagName) {
  const Text type = ReadTagType(iniFile, task);
  // "全部" selects every tag.
  return type == tagName || type == "全部";
}

Text InsertKeywords(std::string_view value, std::string_view list, std::int64_t count,
                    Random& random) {
  Text text(value);
  const TextList keywords = Split(list, kLineBreak);
  for (std::int64_t i = 0; i < count; ++i) {
    // Converting to full width makes every character two bytes, which is why odd positions are
    // character starts.
    text = ToFullWidth(text);
    const int length = TextLength(text);
    if (length > 10 && !keywords.empty()) {
      std::int64_t r = random.Number(2, length);
      // In an all-double-byte text the odd positions are the character starts.
      if (r % 2 == 0) r -= 1;
      const std::int64_t k = random.Number(1, static_cast<std::int64_t>(keywords.size()));
      text =
          ReplaceAt(text, static_cast<int>(r), 0, " " + keywords[static_cast<std::size_t>(k - 1)]);
    }
  }
  return ToHalfWidth(text);
}

// Example: "a b/" becomes "a+b%2F", and the byte 0xC4 becomes "%C4".
Text FormEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(value.size() * 3);
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '*') {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

void PumpingWait(RunHost& host, std::int64_t ms) {
  const std::int64_t start = TickCount();
  for (;;) {
    const std::int64_t elapsed = TickCount() - start;
    // The wait ends one millisecond early, so an ms of 1 or less returns at once.
    if (elapsed + 1 >= ms || host.StopRequested()) return;
    host.ProcessEvents();
    // Checked again because an event handler run by the pump may have asked for the stop.
    if (host.StopRequested()) return;
    const std::int64_t left = ms - 1 - elapsed;
    // With 500 ms left, each wait is clamped to 10 ms, so a stop flag set outside the pump is
    // still seen promptly.
    host.WaitForEvents(std::chrono::milliseconds(std::clamp<std::int64_t>(left, 1, kWaitSliceMs)));
  }
}

}  // namespace xl
