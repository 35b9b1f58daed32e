// The branding record OEM.edb: a password-protected record file holding the
// caption (field 1), home page address (2), logo image bytes (3), an unused
// field (4) and the notice page address (5). Sealed with libsodium: a key
// derived from the password by crypto_pwhash, authenticated encryption.
#pragma once

#include <optional>

#include "text/text.hpp"

namespace xl {

inline constexpr const char* kBrandingPassword = "574019362";

struct BrandingRecord {
  Text caption;
  Text homePage;
  Bytes logo;
  Text unused;
  Text noticePage;
};

// Empty when the file is missing, damaged, opened with a wrong password, or
// when field 3 is not stored as bytes.
std::optional<BrandingRecord> ReadBrandingRecord(std::string_view path,
                                                 std::string_view password = kBrandingPassword);
bool WriteBrandingRecord(std::string_view path, const BrandingRecord& record,
                         std::string_view password = kBrandingPassword);

}  // namespace xl
