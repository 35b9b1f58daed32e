#include "web/address.hpp"

#include <cmath>
#include <limits>

namespace xl {

namespace {

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Find, done as a plain byte search when the text is ASCII: without a byte
// above 0x7F there are no two-byte characters, so every offset starts a
// character and both find the same place. The address is looked at many
// times per request; Find's character bookkeeping is the larger part of it.
int FindIn(std::string_view text, std::string_view sought, int start, bool ascii,
           bool ignoreCase = false) {
  if (!ascii) return Find(text, sought, start, ignoreCase);
  const std::size_t s = start > 1 ? static_cast<std::size_t>(start) - 1 : 0;
  if (s >= text.size()) return kNotFound;
  if (sought.empty()) return 1;
  if (!ignoreCase) {
    const std::size_t pos = text.find(sought, s);
    return pos == std::string_view::npos ? kNotFound : static_cast<int>(pos) + 1;
  }
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t pos = s; pos + sought.size() <= text.size(); ++pos) {
    std::size_t j = 0;
    while (j < sought.size() && lower(text[pos + j]) == lower(sought[j])) ++j;
    if (j == sought.size()) return static_cast<int>(pos) + 1;
  }
  return kNotFound;
}

// The port as ToNumber reads it; a short run of plain digits, the usual
// case, is read directly.
double PortNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return ToNumber(text);
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return ToNumber(text);
    value = value * 10 + (c - '0');
  }
  return value;
}

// Where the host starts (1-based): after the first "http://" or "https://",
// whichever comes first; position 1 when neither is present. isHttps tells
// which scheme was found.
int HostStart(std::string_view address, bool* isHttps, bool ascii) {
  const int plain = FindIn(address, "http://", 1, ascii);
  const int secure = FindIn(address, "https://", 1, ascii);
  if (secure != kNotFound && (plain == kNotFound || secure < plain)) {
    if (isHttps) *isHttps = true;
    return secure + 8;
  }
  if (isHttps) *isHttps = false;
  return plain != kNotFound ? plain + 7 : 1;
}

// The "@" that ends a user part starting at hostStart: the last one before
// the first "/", "?" or "#" after hostStart; kNotFound when there is none.
int UserInfoAt(std::string_view address, int hostStart, bool ascii) {
  int end = TextLength(address) + 1;
  for (const char* stop : {"/", "?", "#"}) {
    const int at = FindIn(address, stop, hostStart, ascii);
    if (at != kNotFound && at < end) end = at;
  }
  int last = kNotFound;
  for (int at = FindIn(address, "@", hostStart, ascii); at != kNotFound && at < end;
       at = FindIn(address, "@", at + 1, ascii)) {
    last = at;
  }
  return last;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

AddressParts PartsOfAddress(std::string_view address) {
  AddressParts parts;
  const bool ascii = IsAscii(address);
  int start = HostStart(address, &parts.https, ascii);
  const int userEnd = UserInfoAt(address, start, ascii);
  if (userEnd != kNotFound) {
    parts.hasUserInfo = true;
    parts.userInfo = Mid(address, start, userEnd - start);
    start = userEnd + 1;
  }
  const int slash = FindIn(address, "/", start, ascii);
  parts.hostPort = Lower(slash == kNotFound ? Mid(address, start, TextLength(address) - start + 1)
                                            : Mid(address, start, slash - start));
  // Lowering leaves every colon where it was.
  const int colon = FindIn(parts.hostPort, ":", 1, ascii);
  parts.host = colon == kNotFound ? parts.hostPort : Left(parts.hostPort, colon - 1);

  // (After a user part, which may hold the host's name itself.)
  const int at = FindIn(address, parts.host, parts.hasUserInfo ? start : 1, ascii, true);
  const int pathStart = FindIn(address, "/", at, ascii);
  parts.path = pathStart == kNotFound
                   ? Text("/")
                   : Mid(address, pathStart, TextLength(address) - pathStart + 1);

  if (colon == kNotFound) {
    parts.port = parts.https ? 443 : 80;
  } else {
    const double number =
        std::trunc(PortNumber(Mid(parts.hostPort, colon + 1, TextLength(parts.hostPort) - colon)));
    // No such port: the exchange fails as an unreachable server does.
    parts.port = !std::isfinite(number) || number > std::numeric_limits<int>::max() ||
                         number < std::numeric_limits<int>::min()
                     ? -1
                     : static_cast<int>(number);
  }
  return parts;
}

Text HostOfAddress(std::string_view address, bool keepPort) {
  AddressParts parts = PartsOfAddress(address);
  return keepPort ? std::move(parts.hostPort) : std::move(parts.host);
}

Text PathOfAddress(std::string_view address) {
  return PartsOfAddress(address).path;
}

int PortOfAddress(std::string_view address) {
  return PartsOfAddress(address).port;
}

Text PercentDecode(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// The address with its user part replaced by userPart(user info as written),
// or unchanged when it has none.
template <typename UserPart>
Text WithUserPart(std::string_view address, UserPart userPart) {
  const bool ascii = IsAscii(address);
  const int start = HostStart(address, nullptr, ascii);
  const int at = UserInfoAt(address, start, ascii);
  if (at == kNotFound) return Text(address);
  const std::size_t from = static_cast<std::size_t>(start) - 1;
  const std::size_t to = static_cast<std::size_t>(at);  // just after the "@"
  return Text(address.substr(0, from)) + userPart(address.substr(from, to - 1 - from)) +
         Text(address.substr(to));
}

}  // namespace

Text MaskedAddress(std::string_view address) {
  return WithUserPart(address, [](std::string_view userInfo) {
    const std::size_t colon = userInfo.find(':');
    if (colon == std::string_view::npos) return Text(userInfo) + "@";
    return Text(userInfo.substr(0, colon)) + ":***@";
  });
}

Text AddressWithoutUserInfo(std::string_view address) {
  return WithUserPart(address, [](std::string_view) { return Text(); });
}

bool IsHttpsAddress(std::string_view address) {
  bool isHttps = false;
  HostStart(address, &isHttps, IsAscii(address));
  return isHttps;
}

}  // namespace xl
