// Address parts of "http://" and "https://" addresses and of addresses
// without a scheme.
#pragma once

#include "text/text.hpp"

namespace xl {

// The host, lower-cased (ASCII); with ":" port when keepPort is true.
Text HostOfAddress(std::string_view address, bool keepPort);
// The path with query, beginning with "/".
Text PathOfAddress(std::string_view address);
// The port; 80 (443 for "https://") when the address names none; 0 when the
// colon is followed by no digits (the scheme's default port is then used).
int PortOfAddress(std::string_view address);
bool IsHttpsAddress(std::string_view address);

// All of the above at once, for a caller that needs them all.
struct AddressParts {
  Text host;      // HostOfAddress(address, false)
  Text hostPort;  // HostOfAddress(address, true)
  Text path;      // PathOfAddress(address)
  int port = 80;  // PortOfAddress(address)
  bool https = false;
};
AddressParts PartsOfAddress(std::string_view address);

}  // namespace xl
