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

AddressParts PartsOfAddress(std::string_view address) {
  AddressParts parts;
  const int start = HostStart(address, &parts.https);
  const int slash = Find(address, "/", start);
  parts.hostPort = Lower(slash == kNotFound ? Mid(address, start, TextLength(address) - start + 1)
                                            : Mid(address, start, slash - start));
  // Lowering leaves every colon where it was.
  const int colon = Find(parts.hostPort, ":");
  parts.host = colon == kNotFound ? parts.hostPort : Left(parts.hostPort, colon - 1);

  const int at = Find(address, parts.host, 1, true);
  const int pathStart = Find(address, "/", at);
  parts.path = pathStart == kNotFound
                   ? Text("/")
                   : Mid(address, pathStart, TextLength(address) - pathStart + 1);

  if (colon == kNotFound) {
    parts.port = parts.https ? 443 : 80;
  } else {
    const double number =
        std::trunc(ToNumber(Mid(parts.hostPort, colon + 1, TextLength(parts.hostPort) - colon)));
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

bool IsHttpsAddress(std::string_view address) {
  bool isHttps = false;
  HostStart(address, &isHttps);
  return isHttps;
}

}  // namespace xl
