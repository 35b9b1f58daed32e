// Address parts of "http://" and "https://" addresses and of addresses
// without a scheme. An address may carry a user name and password before its
// host ("http://user:pass@host/..."); they are no part of the host, and
// MaskedAddress is how such an address is shown or stored.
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
  // What stands between the scheme and the last "@" before the path, as
  // written (still percent-encoded); "" when there is no "@" there.
  Text userInfo;
  bool hasUserInfo = false;
};
AddressParts PartsOfAddress(std::string_view address);

// "%XX" sequences (either case of hex digits) as their bytes; anything else,
// a "%" without two hex digits after it included, as it stands.
Text PercentDecode(std::string_view text);
// The address with the password of its user part shown as "***":
// "http://admin:***@host/...". An address without a password comes back
// unchanged.
Text MaskedAddress(std::string_view address);
// The address without its user part ("http://host/..."), as a Referer line
// carries it.
Text AddressWithoutUserInfo(std::string_view address);

}  // namespace xl
