// Task fields that end up in line-based files: the tag type is a value of
// cif.ini; the address prefix and suffix stand in every line of 日志.log that
// names an article, and each list-page address in a line of its own. A line
// break or another control character in them would write lines, keys or
// sections of their own there.
#pragma once

#include <string_view>

#include "store/records.hpp"

namespace xl {

// A byte below 0x20 or DEL. GBK trail bytes are 0x40 and above, so this never
// hits the second byte of a character.
inline bool IsControlByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// lineBreaks: the field's lines are separated as a list of list pages is
// split: by "\r\n" pairs, or by lone "\n" in a text holding no "\r\n" (a
// task written on Linux). A break of the other kind inside a line is refused.
inline bool HasControlCharacter(std::string_view text, bool lineBreaks = false) {
  const bool crlf = lineBreaks && text.find("\r\n") != std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (crlf && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (lineBreaks && !crlf && text[i] == '\n') continue;
    if (IsControlByte(text[i])) return true;
  }
  return false;
}

// The column name of the first such task field holding a control character
// ("zjUrl", "zjprefix", "zjsuffix"), or "" when there is none.
inline std::string_view LineFieldWithControlCharacter(const TaskRecord& task) {
  if (HasControlCharacter(task.zjUrl, true)) return "zjUrl";
  if (HasControlCharacter(task.zjprefix)) return "zjprefix";
  if (HasControlCharacter(task.zjsuffix)) return "zjsuffix";
  return {};
}

}  // namespace xl
