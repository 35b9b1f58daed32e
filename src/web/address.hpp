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

}  // namespace xl
