/*
 * Seals a list of kind-tagged fields into a password-protected file, and opens such a file back
 * into a BrandingRecord. Writing serializes a count byte and the fields into a MemoryBlock. It
 * then derives a key from the password with a fresh random salt and encrypts with a fresh random
 * nonce, authenticating the header. Reading checks the header, derives the same key from the
 * stored salt, decrypts, parses the fields and maps them to the record by position. The derived
 * key is wiped right after each encrypt or decrypt.
 */
#include "store/branding.hpp"

#include <sodium.h>

#include <array>
#include <cstring>

#include "text/stream.hpp"

namespace xl {
namespace {

constexpr std::string_view kMagic = "XLOEMEDB";
constexpr unsigned char kVersion = 1;
constexpr std::size_t kSaltSize = crypto_pwhash_SALTBYTES;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// The header is the magic, one version byte and the salt. The nonce follows it in the file but is
// not part of the associated data.
constexpr std::size_t kHeaderSize = kMagic.size() + 1 + kSaltSize;
// Reading needs at least fields 1 to 5; fields 6 and 7 are optional.
constexpr std::size_t kFieldCount = 5;

using Key = std::array<unsigned char, kKeySize>;

// Interactive limits: the record is opened at every program start, which
// must stay well under a second.
bool DeriveKey(std::string_view password, const unsigned char* salt, Key& key) {
  return crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt,
                       crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// Views a string's bytes as the unsigned bytes libsodium takes, without a copy, so the string must
// outlive the pointer.
const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool WriteBrandingFields(std::string_view path, const std::vector<BrandingField>& fields,
                         std::string_view password) {
  // The field count is stored in a single byte, so at most 255 fields fit.
  if (sodium_init() < 0 || fields.size() > 255) return false;
  MemoryBlock plain;
  const char count = static_cast<char>(fields.size());
  plain.WriteRaw(&count, 1);
  for (const BrandingField& field : fields) {
    const char kind = static_cast<char>(field.kind);
    plain.WriteRaw(&kind, 1);
    // Bytes and text use their own value formats, which ReadBytesValue and ReadTextValue read
    // back.
    if (field.kind == BrandingFieldKind::kBytes) {
      plain.WriteBytesValue(field.value);
    } else {
      plain.WriteTextValue(field.value);
    }
  }

  std::string header(kMagic);
  header.push_back(static_cast<char>(kVersion));
  std::array<unsigned char, kSaltSize> salt;
  // A new salt on every write gives a different key each time, even for the same password.
  randombytes_buf(salt.data(), salt.size());
  header.append(reinterpret_cast<const char*>(salt.data()), salt.size());

  Key key;
  if (!DeriveKey(password, salt.data(), key)) return false;
  std::array<unsigned char, kNonceSize> nonce;
  randombytes_buf(nonce.data(), nonce.size());

  const Bytes& message = plain.Data();
  // Room for the ciphertext plus the authentication tag; resized below to the size actually
  // produced.
  std::string sealed(message.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long sealedSize = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(sealed.data()),
                                             &sealedSize, U(message), message.size(), U(header),
                                             header.size(), nullptr, nonce.data(), key.data());
  sodium_memzero(key.data(), key.size());
  sealed.resize(sealedSize);
  // Written as header, nonce and ciphertext, the order in which ReadBrandingRecord splits the
  // file.
  return WriteWholeFile(
      path, {header, std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()),
             sealed});
}

bool WriteBrandingRecord(std::string_view path, const BrandingRecord& record,
                         std::string_view password) {
  using K = BrandingFieldKind;
  std::vector<BrandingField> fields = {{K::kText, record.caption},
                                       {K::kText, record.homePage},
                                       {K::kBytes, record.logo},
                                       {K::kText, record.unused},
                                       {K::kText, record.noticePage}};
  // Field 6 is written whenever field 7 is, even when empty, so that the key always sits at
  // position 7 when read back.
  if (!record.updateService.empty() || !record.updateKey.empty()) {
    fields.push_back({K::kText, record.updateService});
  }
  if (!record.updateKey.empty()) fields.push_back({K::kBytes, record.updateKey});
  return WriteBrandingFields(path, fields, password);
}

std::optional<BrandingRecord> ReadBrandingRecord(std::string_view path, std::string_view password) {
  if (sodium_init() < 0) return std::nullopt;
  const Bytes file = ReadWholeFile(path);
  // The shortest file that can open: header, nonce and the tag of an empty message.
  const std::size_t minimum = kHeaderSize + kNonceSize + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  if (file.size() < minimum || file.compare(0, kMagic.size(), kMagic) != 0 ||
      static_cast<unsigned char>(file[kMagic.size()]) != kVersion) {
    return std::nullopt;
  }
  // Exactly the bytes authenticated on writing; a changed magic, version byte or salt makes
  // decryption fail.
  const std::string_view header(file.data(), kHeaderSize);
  const unsigned char* salt = U(header) + kMagic.size() + 1;
  const unsigned char* nonce = U(file) + kHeaderSize;
  const std::string_view sealed = std::string_view(file).substr(kHeaderSize + kNonceSize);

  Key key;
  if (!DeriveKey(password, salt, key)) return std::nullopt;
  std::string message(sealed.size(), '\0');
  unsigned long long messageSize = 0;
  const int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(message.data()), &messageSize, nullptr, U(sealed),
      sealed.size(), U(header), header.size(), nonce, key.data());
  sodium_memzero(key.data(), key.size());
  // A wrong password or any changed byte fails authentication here, and nothing of the message is
  // used.
  if (opened != 0) return std::nullopt;
  message.resize(messageSize);

  MemoryBlock plain;
  plain.WriteBytes(message);
  plain.SeekToStart();
  char count = 0;
  if (plain.ReadRaw(&count, 1) != 1) return std::nullopt;
  std::vector<BrandingField> fields;
  // The count is taken as unsigned, so a count byte of 200 reads 200 fields and not a negative
  // number.
  for (int i = 0; i < static_cast<unsigned char>(count); ++i) {
    char kind = 0;
    if (plain.ReadRaw(&kind, 1) != 1) return std::nullopt;
    // Any kind byte other than the two known ones makes the whole record unreadable.
    if (kind == static_cast<char>(BrandingFieldKind::kBytes)) {
      fields.push_back({BrandingFieldKind::kBytes, plain.ReadBytesValue()});
    } else if (kind == static_cast<char>(BrandingFieldKind::kText)) {
      fields.push_back({BrandingFieldKind::kText, plain.ReadTextValue()});
    } else {
      return std::nullopt;
    }
  }
  // Records with more than seven fields still open; only the first seven are used.
  if (fields.size() < kFieldCount || fields[2].kind != BrandingFieldKind::kBytes) {
    return std::nullopt;
  }
  // Fields 1, 2 and 5 are read as text whatever their kind: bytes up to the
  // first zero byte. Values are read in the order 3, 1, 2, 5.
  BrandingRecord record;
  record.logo = fields[2].value;
  record.caption = BytesToText(fields[0].value);
  record.homePage = BytesToText(fields[1].value);
  record.noticePage = BytesToText(fields[4].value);
  if (fields.size() > kFieldCount) record.updateService = BytesToText(fields[kFieldCount].value);
  if (fields.size() > kFieldCount + 1) record.updateKey = fields[kFieldCount + 1].value;
  return record;
}

}  // namespace xl
