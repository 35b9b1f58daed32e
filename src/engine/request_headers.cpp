/*
 * Checks, filters, masks and fills the extra request header lines. HeaderLinesProblem and
 * HeaderLinesFor share LineProblem, so a line reported as bad is the same line left out of every
 * request. FillLoginPageValues walks the text by Find's 1-based positions. MaskedHeaderLines works
 * on the lines as given, without the checker.
 */
#include "engine/request_headers.hpp"

#include <algorithm>
#include <string>

#include "engine/text_work.hpp"

namespace xl {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

bool IsNameCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsEmptyLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Why the line cannot be sent, "" when it can.
Text LineProblem(std::string_view line) {
  const std::size_t colon = line.find(':');
  bool named = colon != std::string_view::npos && colon > 0;
  for (std::size_t i = 0; named && i < colon; ++i) {
    named = IsNameCharacter(static_cast<unsigned char>(line[i]));
  }
  if (!named) return "没有“名称:”开头（应写成 名称: 值）";
  // Only the part from the colon on is searched. The explicit length 3 keeps the zero byte in the
  // set.
  if (line.find_first_of(std::string_view("\r\n\0", 3), colon) != std::string_view::npos) {
    return "的值含有换行符或零字符";
  }
  return {};
}

bool HasTagPlaceholder(std::string_view line) {
  return Find(line, "[标签:") != kNotFound;
}

bool HasLoginPagePlaceholder(std::string_view line) {
  return Find(line, kLoginPageMark) != kNotFound;
}

}  // namespace

Text HeaderLinesProblem(std::string_view lines) {
  int number = 0;
  for (const std::string_view line : Split(lines, kLineBreak)) {
    ++number;
    if (IsEmptyLine(line)) continue;
    const Text problem = LineProblem(line);
    if (!problem.empty()) return "附加请求头第 " + IntegerToText(number) + " 行" + problem;
  }
  return {};
}

Text HeaderLinesFor(std::string_view lines, HeaderUse use) {
  Text out;
  for (const std::string_view line : Split(lines, kLineBreak)) {
    if (IsEmptyLine(line) || !LineProblem(line).empty()) continue;
    const bool tag = HasTagPlaceholder(line);
    // The login page GET also drops lines with a login-page placeholder, as that page is what
    // fills them.
    if (tag && use != HeaderUse::kPublish) continue;
    if (use == HeaderUse::kLoginPage && HasLoginPagePlaceholder(line)) continue;
    out.append(line).append(kLineBreak);
  }
  return out;
}

Text HeaderValue(std::string_view value) {
  Text out(value.substr(0, value.find('\0')));
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

Text FillLoginPageValues(std::string_view text, std::string_view page,
                         const std::function<Text(std::string_view)>& encode) {
  const std::string_view mark = kLoginPageMark;
  Text out;
  int from = 1;  // positions count from 1, as Find gives them
  while (true) {
    const int at = Find(text, mark, from);
    if (at == kNotFound) break;
    // Find counts from 1, so each substr start is one less: for a mark at 3 of m bytes, START
    // begins at index m + 2 and ends before the "|".
    const int startAt = at + static_cast<int>(mark.size());
    const int bar = Find(text, "|", startAt);
    const int close = bar == kNotFound ? kNotFound : Find(text, "]", bar + 1);
    // A mark without a "|" and a later "]" ends the loop, so it and the rest are copied unchanged.
    if (close == kNotFound) break;
    const std::string_view start = text.substr(startAt - 1, bar - startAt);
    const std::string_view end = text.substr(bar, close - bar - 1);
    out.append(text.substr(from - 1, at - from));
    out += encode(CutBetween(page, start, end));
    // Encoded values go to out, never back into text, so a placeholder inside one is not filled.
    from = close + 1;
  }
  out.append(text.substr(from - 1));
  return out;
}

namespace {

// Header names whose values are credentials: Authorization, Cookie, and any
// name holding one of these words (X-Api-Key, X-Auth-Token, X-Secret...).
std::string Lower(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool IsAuthorization(std::string_view name) {
  const std::string lower = Lower(name);
  return lower == "authorization" || lower == "proxy-authorization";
}

bool IsSecretName(std::string_view name) {
  const std::string lower = Lower(name);
  if (lower == "cookie") return true;
  for (const std::string_view word : {"auth", "token", "secret", "pass", "key", "session"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

Text MaskedHeaderLines(std::string_view lines) {
  Text out;
  for (const std::string_view line : Split(lines, kLineBreak)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsSecretName(line.substr(0, colon))) {
      // Empty lines are dropped here, so the display has no blank lines.
      if (!line.empty()) out.append(line).append(kLineBreak);
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    out.append(line.substr(0, colon + 1)).append(" ");
    // "Bearer ***", "Basic ***": the scheme tells which kind went.
    const std::size_t blank = value.find(' ');
    // "Authorization: Bearer abc" keeps "Bearer "; a value with no blank after its first word
    // shows as "***" alone.
    if (IsAuthorization(line.substr(0, colon)) && blank != std::string_view::npos && blank > 0) {
      out.append(value.substr(0, blank + 1));
    }
    out.append("***").append(kLineBreak);
  }
  return out;
}

}  // namespace xl
