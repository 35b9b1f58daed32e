#include "text/ini.hpp"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl {

namespace {

constexpr bool IsLeadByte(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}
constexpr char FoldByte(char c) {
  return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ASCII letters match either case; the bytes of two-byte characters must be
// equal (their trail bytes are never folded).
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (IsLeadByte(a[i])) {
      if (a[i] != b[i] || (i + 1 < a.size() && a[i + 1] != b[i + 1])) return false;
      ++i;
    } else if (FoldByte(a[i]) != FoldByte(b[i])) {
      return false;
    }
  }
  return true;
}

// One line of the file: its content without the line break, and where the
// next line starts.
struct Line {
  std::string_view content;
  size_t begin;
  size_t next;
};

class LineReader {
 public:
  explicit LineReader(std::string_view data) : data_(data) {}
  std::optional<Line> Next() {
    if (pos_ >= data_.size()) return std::nullopt;
    const size_t lf = data_.find('\n', pos_);
    const size_t end = lf == std::string_view::npos ? data_.size() : lf;
    Line line{data_.substr(pos_, end - pos_), pos_, lf == std::string_view::npos ? end : lf + 1};
    if (!line.content.empty() && line.content.back() == '\r') line.content.remove_suffix(1);
    pos_ = line.next;
    return line;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// The name of a "[name]" line, trimmed; nothing for other lines. The closing
// bracket is found character-aware, since 0x5D can be a trail byte.
std::optional<std::string_view> SectionOf(std::string_view content) {
  const std::string_view t = Trim(content);
  if (t.empty() || t.front() != '[') return std::nullopt;
  const std::string_view inner = t.substr(1);
  const int close = Find(inner, "]");
  return Trim(close < 0 ? inner : inner.substr(0, static_cast<size_t>(close) - 1));
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

// "key=value" with both sides trimmed; comments and lines without "=" are not keys.
std::optional<KeyLine> KeyOf(std::string_view content) {
  const std::string_view t = Trim(content);
  if (t.empty() || t.front() == ';') return std::nullopt;
  const size_t eq = t.find('=');  // 0x3D is never a trail byte
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

struct Location {
  std::optional<Line> keyLine;     // the line holding the key
  std::optional<size_t> insertAt;  // after the last non-blank line of the first matching section
};

Location Locate(std::string_view data, std::string_view section, std::string_view key) {
  Location where;
  LineReader reader(data);
  bool inSection = false;
  bool firstSection = false;
  while (auto line = reader.Next()) {
    if (auto name = SectionOf(line->content)) {
      inSection = SameName(*name, section);
      firstSection = inSection && !where.insertAt;
      if (firstSection) where.insertAt = line->next;
      continue;
    }
    if (!inSection) continue;
    if (firstSection && !Trim(line->content).empty()) where.insertAt = line->next;
    if (auto kv = KeyOf(line->content); kv && SameName(kv->key, key)) {
      where.keyLine = line;
      return where;
    }
  }
  return where;
}

Text CutToBuffer(std::string_view value) {
  Text text = BytesToText(value);
  if (text.size() > static_cast<size_t>(kIniValueBuffer - 1)) text.resize(kIniValueBuffer - 1);
  return text;
}

// ReadIniValue over the file's bytes.
Text ValueIn(std::string_view data, std::string_view section, std::string_view key,
             std::string_view def) {
  const Location where = Locate(data, section, key);
  if (!where.keyLine) {
    // As the profile functions do, trailing blanks of the default are dropped.
    std::string_view d = def;
    while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.remove_suffix(1);
    return CutToBuffer(d);
  }
  std::string_view value = KeyOf(where.keyLine->content)->value;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return CutToBuffer(value);
}

}  // namespace

Text ReadIniValue(std::string_view file, std::string_view section, std::string_view key,
                  std::string_view def) {
  if (file.empty() || section.empty() || key.empty()) return Text();
  return ValueIn(ReadWholeFile(file), section, key, def);
}

IniFileCache::IniFileCache(Text file, std::chrono::nanoseconds settle)
    : file_(std::move(file)), watch_(OsPath(file_), settle) {}

Text IniFileCache::Read(std::string_view section, std::string_view key, std::string_view def) {
  if (file_.empty() || section.empty() || key.empty()) return Text();
  // Looked at before it is read: a write in between is seen at the next read.
  if (watch_.MayHaveChanged()) {
    data_ = ReadWholeFile(file_);
    ++loads_;
  }
  return ValueIn(data_, section, key, def);
}

bool WriteIniValue(std::string_view file, std::string_view section, std::string_view key,
                   std::string_view value) {
  if (file.empty() || section.empty() || key.empty()) return false;
  Bytes data = ReadWholeFile(file);
  if (data.empty()) {
    // Never replace a file that exists but could not be read.
    struct stat st;
    if (::stat(OsPath(file).c_str(), &st) == 0 && st.st_size > 0) return false;
  }
  const std::string_view eol =
      data.find("\r\n") != Bytes::npos || data.find('\n') == Bytes::npos ? "\r\n" : "\n";
  const Location where = Locate(data, section, key);
  if (where.keyLine) {
    // The key keeps the spelling it has in the file.
    const std::string_view content = where.keyLine->content;
    Text line(KeyOf(content)->key);
    line += '=';
    line += value;
    data.replace(where.keyLine->begin, content.size(), line);
  } else {
    Text add;
    const size_t at = where.insertAt.value_or(data.size());
    if (at > 0 && data[at - 1] != '\n') add += eol;
    if (!where.insertAt) {
      add += '[';
      add += section;
      add += ']';
      add += eol;
    }
    add += key;
    add += '=';
    add += value;
    add += eol;
    data.insert(at, add);
  }
  return WriteWholeFile(file, {data});
}

}  // namespace xl
