// The terminal edge of the command-line runner: everything printed is UTF-8,
// whatever the system's GBK texts hold.
#pragma once

#include <string>
#include <string_view>

#include "text/encoding.hpp"
#include "text/text.hpp"

namespace xl::cli {

// A UTF-8 literal (u8"...") as plain bytes.
inline std::string U8(std::u8string_view s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// GBK text to UTF-8 for display. Unlike GbkTextToUtf8 it never gives up: a
// byte that does not start a valid GBK character shows as U+FFFD, the rest
// converts as usual. `valid`, when given, tells whether nothing was replaced.
// `converter`, when given, does the conversions (a caller printing many lines
// keeps one); otherwise a converter of the call's own.
std::string GbkForDisplay(std::string_view gbk, bool* valid = nullptr,
                          TextConverter* converter = nullptr);

// As above, with each "\r\n" written as "\n" (terminal lines).
std::string GbkLinesForDisplay(std::string_view gbk, TextConverter* converter = nullptr);

// Returned text for display. With a UTF-8 back end the engine shows each
// value after "内容处理后： " as the UTF-8 bytes it sends; those are printed
// as they are (when they are valid UTF-8), the rest as GBK.
std::string ReturnedTextForDisplay(std::string_view gbk, bool valuesAreUtf8,
                                   TextConverter* converter = nullptr);

// Writes UTF-8 bytes to standard output / standard error and flushes.
void PrintOut(std::string_view utf8);
void PrintErr(std::string_view utf8);

// "xinglan-cli: " + message + "\n" on standard error.
void Complain(std::string_view utf8Message);

}  // namespace xl::cli
