#include "terminal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "text/encoding.hpp"

namespace xl::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsLeadByte(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}
bool IsTrailByte(unsigned char c) {
  return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// Writes all bytes, retrying after interruptions. False, with errno set, when
// the output cannot take them (full disk, closed pipe: SIGPIPE is ignored).
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string WithoutCarriageReturns(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out.push_back(utf8[i]);
  }
  return out;
}

}  // namespace

std::string GbkForDisplay(std::string_view gbk, bool* valid, TextConverter* converter) {
  if (valid) *valid = true;
  if (gbk.empty()) return {};
  std::optional<TextConverter> own;
  if (!converter) converter = &own.emplace();
  // The common case converts in one piece; only a text holding a broken
  // character goes character by character.
  Bytes whole = converter->GbkTextToUtf8(gbk);
  if (!whole.empty()) return whole;

  std::string out;
  out.reserve(gbk.size() * 3 / 2);
  std::size_t i = 0;
  while (i < gbk.size()) {
    auto c = static_cast<unsigned char>(gbk[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (IsLeadByte(c) && i + 1 < gbk.size() &&
        IsTrailByte(static_cast<unsigned char>(gbk[i + 1]))) {
      Bytes one = converter->GbkTextToUtf8(gbk.substr(i, 2));
      if (!one.empty()) {
        out += one;
        i += 2;
        continue;
      }
    }
    out += kReplacement;
    if (valid) *valid = false;
    ++i;
  }
  return out;
}

std::string GbkLinesForDisplay(std::string_view gbk, TextConverter* converter) {
  return WithoutCarriageReturns(GbkForDisplay(gbk, nullptr, converter));
}

bool PrintOut(std::string_view utf8) {
  return WriteAll(STDOUT_FILENO, utf8);
}
bool PrintErr(std::string_view utf8) {
  return WriteAll(STDERR_FILENO, utf8);
}

bool PrintResult(std::string_view utf8) {
  if (PrintOut(utf8)) return true;
  Complain(U8(u8"无法写出结果（标准输出）：") + OsError(errno));
  return false;
}

bool ReadInputFile(const std::string& file, std::string* bytes, std::string* reason,
                   std::size_t most) {
  int fd = STDIN_FILENO;
  if (file != "-") {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *reason = OsError(errno);
      return false;
    }
  }
  const std::string tooLarge =
      U8(u8"文件超过 ") + std::to_string(most >> 20) + U8(u8" MB，不能导入");
  bool ok = true;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > most) {
    *reason = tooLarge;  // refused unread
    ok = false;
  } else if (ok && S_ISREG(st.st_mode)) {
    bytes->reserve(static_cast<std::size_t>(st.st_size));  // read without growing twice over
  }
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = OsError(errno);  // a directory: "Is a directory"
      ok = false;
    }
    if (n <= 0) break;
    if (static_cast<std::size_t>(n) > most - bytes->size()) {
      *reason = tooLarge;
      ok = false;
      break;
    }
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return ok;
}

std::string OsError(int error) {
  return std::strerror(error);
}

void Complain(std::string_view utf8Message) {
  std::string line = "xinglan-cli: ";
  line += utf8Message;
  line += '\n';
  PrintErr(line);
}

}  // namespace xl::cli
