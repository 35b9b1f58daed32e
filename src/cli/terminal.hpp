// The terminal edge of the command-line runner: everything printed is UTF-8,
// whatever the system's GBK texts hold.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Writes UTF-8 bytes to standard output / standard error, unbuffered. False,
// with errno set, when they could not all be written (full disk, a pipe
// whose reader went away).
bool PrintOut(std::string_view utf8);
bool PrintErr(std::string_view utf8);

// A command's result on standard output; when it cannot be written, says so
// on standard error with the OS's reason and gives false (the command then
// fails: a result lost on the way is no success).
bool PrintResult(std::string_view utf8);

// The whole of a file given on the command line ("-": standard input), in
// bytes; false with the OS's reason (UTF-8) when it cannot be read, such as
// a directory or a file without read permission.
// most: a file or input longer than this is refused (reason says so), the
// rest of it unread.
bool ReadInputFile(const std::string& file, std::string* bytes, std::string* reason,
                   std::size_t most = SIZE_MAX);

// The OS's reason for an errno value.
std::string OsError(int error);

// "xinglan-cli: " + message + "\n" on standard error.
void Complain(std::string_view utf8Message);

}  // namespace xl::cli
