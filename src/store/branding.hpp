// The branding record OEM.edb: a password-protected record file holding the
// caption (field 1), home page address (2), logo image bytes (3), an unused
// field (4), the notice page address (5) and, optionally, the update service
// address (6) and the vendor's own public key for signed updates (7). Sealed with libsodium: a key
// derived from the password by crypto_pwhash, authenticated encryption.
//
// File layout: magic "XLOEMEDB", one version byte, the pwhash salt, the AEAD
// nonce, then the sealed record (XChaCha20-Poly1305; magic, version and salt
// are authenticated as associated data). The record is a field count byte and
// then, per field, a one-byte kind (BrandingFieldKind) followed by the value
// as the text layer writes it (text value or byte array value).
#pragma once

#include <optional>
#include <vector>

#include "text/text.hpp"

namespace xl {

inline constexpr const char* kBrandingPassword = "574019362";

struct BrandingRecord {
  Text caption;
  Text homePage;
  Bytes logo;
  Text unused;
  Text noticePage;
  // Field 6, optional: the update service's address. Records without it
  // open as before (empty: no service set); it is written only when set.
  Text updateService;
  // Field 7, optional: a vendor's own Ed25519 public key (32 raw bytes) that
  // signs this brand's update replies in place of the built-in key. The
  // record is sealed, so a copied or edited file cannot swap it.
  Bytes updateKey;
};

// Empty when the file is missing, damaged, opened with a wrong password, or
// when field 3 is not stored as bytes.
std::optional<BrandingRecord> ReadBrandingRecord(std::string_view path,
                                                 std::string_view password = kBrandingPassword);
bool WriteBrandingRecord(std::string_view path, const BrandingRecord& record,
                         std::string_view password = kBrandingPassword);

// Low level: how a field is stored. Any kind reads back as text for fields
// 1, 2, 4 and 5; field 3 must be kBytes.
enum class BrandingFieldKind : unsigned char { kText = 1, kBytes = 2 };
struct BrandingField {
  BrandingFieldKind kind;
  Bytes value;
};
// Writes the given fields as they are (any count up to 255, any kinds), so
// records of other shapes can be produced (tests, other tools).
bool WriteBrandingFields(std::string_view path, const std::vector<BrandingField>& fields,
                         std::string_view password = kBrandingPassword);

}  // namespace xl
