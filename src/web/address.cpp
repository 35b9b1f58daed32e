#include "web/address.hpp"

#include <cmath>
#include <limits>

namespace xl {

namespace {

// Where the host starts (1-based): after the first "http://" or "https://",
// whichever comes first; position 1 when neither is present. isHttps tells
// which scheme was found.
int HostStart(std::string_view address, bool* isHttps) {
  const int plain = Find(address, "http://");
  const int secure = Find(address, "https://");
  if (secure != kNotFound && (plain == kNotFound || secure < plain)) {
    if (isHttps) *isHttps = true;
    return secure + 8;
  }
  if (isHttps) *isHttps = false;
  return plain != kNotFound ? plain + 7 : 1;
}

}  // namespace

Text HostOfAddress(std::string_view address, bool keepPort) {
  const int start = HostStart(address, nullptr);
  const int slash = Find(address, "/", start);
  Text host = slash == kNotFound ? Mid(address, start, TextLength(address) - start + 1)
                                 : Mid(address, start, slash - start);
  if (!keepPort) {
    const int colon = Find(host, ":");
    if (colon != kNotFound) host = Left(host, colon - 1);
  }
  return Lower(host);
}

Text PathOfAddress(std::string_view address) {
  const Text host = HostOfAddress(address, false);
  const int at = Find(address, host, 1, true);
  const int slash = Find(address, "/", at);
  if (slash == kNotFound) return "/";
  return Mid(address, slash, TextLength(address) - slash + 1);
}

int PortOfAddress(std::string_view address) {
  const Text host = HostOfAddress(address, true);
  const int colon = Find(host, ":");
  if (colon == kNotFound) return IsHttpsAddress(address) ? 443 : 80;
  const double number = std::trunc(ToNumber(Mid(host, colon + 1, TextLength(host) - colon)));
  if (!std::isfinite(number) || number > std::numeric_limits<int>::max() ||
      number < std::numeric_limits<int>::min()) {
    return -1;  // no such port: the exchange fails as an unreachable server does
  }
  return static_cast<int>(number);
}

bool IsHttpsAddress(std::string_view address) {
  bool isHttps = false;
  HostStart(address, &isHttps);
  return isHttps;
}

}  // namespace xl
