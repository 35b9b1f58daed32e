/*
 * Serves the progress box to a screen reader by translating between the view's GBK byte offsets
 * and character offsets through map_, a character map that counts a lead and trail byte pair as
 * one character. The view calls Appended, Edited and Replaced after its text changes, and these
 * mark the map stale from the changed byte. WillEdit measures the erased range before the text
 * changes. Once the accessible exists (Made), insert, erase and caret events go out in characters.
 * The reader's queries come back through the overrides, which read the view's text in place and
 * convert only the requested range with ReadableUtf8.
 */
#include "app/log_access.hpp"

#include <iconv.h>

#include <algorithm>

#include "app/log_lines.hpp"
#include "app/log_view.hpp"

namespace xl {

std::string ReadableUtf8(std::string_view gbk) {
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 2);
  // The converter is opened once per call and used only for two-byte pairs; if it cannot be
  // opened, every pair becomes U+FFFD.
  const iconv_t cd = iconv_open("UTF-8", "GBK");
  const auto latin1 = [&out](unsigned char byte) {
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  };
  for (std::size_t i = 0; i < gbk.size();) {
    const auto byte = static_cast<unsigned char>(gbk[i]);
    const std::size_t width = GbkCharWidth(gbk, i);
    if (width == 2) {
      char utf8[8];
      char* in = const_cast<char*>(gbk.data() + i);
      std::size_t inLeft = 2;
      char* outp = utf8;
      std::size_t outLeft = sizeof utf8;
      // A pair counts as converted only when iconv succeeds, consumes both bytes and writes
      // something.
      if (cd != reinterpret_cast<iconv_t>(-1) &&
          iconv(cd, &in, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0 &&
          outp != utf8) {
        out.append(utf8, outp);
      } else {
        out += "\xEF\xBF\xBD";  // U+FFFD: a character the converter does not know
        // This resets the converter's state after a failed pair so the next pair starts clean.
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv(cd, nullptr, nullptr, nullptr, nullptr);
      }
    } else if (byte == '\r' || byte == '\n' || byte == '\t') {
      out.push_back(static_cast<char>(byte));
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) {
      out.push_back(' ');
    } else if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      // A lone high byte from 0xA0 up becomes its Latin-1 character in UTF-8: 0xE9 gives 0xC3
      // 0xA9.
      latin1(byte);
    }
    i += width;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return out;
}

}  // namespace xl

namespace xl {

LogAccess::LogAccess(LogView& view) : AccessibleText(&view), view_(view) {}

void LogAccess::Appended(std::size_t oldSize) {
  const std::string_view text = view_.Gbk();
  // A lead byte at the old end may have got its trail byte.
  const bool leadAtEnd = oldSize > 0 && oldSize <= text.size() &&
                         static_cast<unsigned char>(text[oldSize - 1]) >= 0x81;
  // If the byte before the old end was a possible lead byte, the new bytes may complete its pair,
  // so the map is stale from that byte instead.
  map_.ChangedFrom(leadAtEnd ? oldSize - 1 : oldSize);
  // The map is kept even when no reader has asked yet; events are sent only once the accessible
  // exists and bytes were really added.
  if (!Made() || text.size() <= oldSize) return;
  const std::size_t from = map_.CharOf(text, oldSize);
  // The count of inserted characters is the new total minus the character index of the old end.
  SendInserted(from, map_.CharCount(text) - from);
}

void LogAccess::WillEdit(std::size_t from, std::size_t erased) {
  if (!Made() || erased == 0) return;
  const std::string_view text = view_.Gbk();
  // This is measured on the text before the edit, because after the edit the erased bytes are gone
  // and their character count cannot be taken.
  const std::size_t first = map_.CharOf(text, from);
  SendErased(first, map_.CharOf(text, from + erased) - first);
}

void LogAccess::Edited(std::size_t from, std::size_t inserted) {
  // The map is marked stale first, so the inserted range below is counted on the new text.
  map_.ChangedFrom(from);
  if (!Made() || inserted == 0) return;
  const std::string_view text = view_.Gbk();
  const std::size_t first = map_.CharOf(text, from);
  SendInserted(first, map_.CharOf(text, from + inserted) - first);
}

void LogAccess::Replaced() {
  // After the whole text is replaced, no insert or erase is sent; the map is simply rebuilt on the
  // next question.
  map_.ChangedFrom(0);
}

void LogAccess::CaretMoved() {
  if (Made()) SendCaretMoved(Caret());
}

std::size_t LogAccess::CharCount() {
  return map_.CharCount(view_.Gbk());
}

std::string LogAccess::Text(std::size_t from, std::size_t to) {
  const std::string_view text = view_.Gbk();
  // A single request returns at most kMostChars characters, so a reader asking for the whole 100
  // MB history gets a bounded piece.
  to = std::min(to, from + kMostChars);
  if (to <= from) return {};
  const std::size_t first = map_.ByteOf(text, from);
  const std::size_t last = map_.ByteOf(text, to);
  return ReadableUtf8(text.substr(first, last - first));
}

std::size_t LogAccess::Caret() {
  return map_.CharOf(view_.Gbk(), view_.Caret());
}

void LogAccess::SetCaret(std::size_t ch) {
  const std::size_t byte = map_.ByteOf(view_.Gbk(), ch);
  // Setting the caret leaves an empty selection at that character's first byte.
  view_.SetSelection(byte, byte);
}

std::pair<std::size_t, std::size_t> LogAccess::LineAround(std::size_t ch) {
  const std::string_view text = view_.Gbk();
  const LineIndex& lines = view_.Lines();
  const std::size_t line = lines.LineOf(text, map_.ByteOf(text, ch));
  const std::size_t start = lines.LineStart(text, line);
  const std::size_t next =
      line + 1 < lines.LineCount() ? lines.LineStart(text, line + 1) : text.size();
  return {map_.CharOf(text, start), map_.CharOf(text, next)};
}

std::pair<std::size_t, std::size_t> LogAccess::Selection() {
  const std::string_view text = view_.Gbk();
  const std::size_t a = map_.CharOf(text, view_.Anchor());
  const std::size_t c = map_.CharOf(text, view_.Caret());
  // The anchor may lie after the caret, so the pair is sorted.
  return {std::min(a, c), std::max(a, c)};
}

bool LogAccess::Editable() {
  return view_.IsEditable();
}

}  // namespace xl
