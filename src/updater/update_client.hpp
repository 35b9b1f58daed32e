// The update check: the update service answers a GET of its address with a
// small text of five lines, the newest version, the package's address (a
// tar.gz of the program files), the package's SHA-256 in hex, its size in
// bytes and the vendor's Ed25519 signature (hex) over UpdateSigningText:
//
//   1.2.0
//   https://example.org/xinglan-1.2.0.tar.gz
//   3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b
//   5242880
//   <128 hex digits>
//
// A reply whose signature does not verify under the vendor's public key is
// refused before anything is downloaded. Addresses are https, or http only
// to this machine (127.0.0.1, ::1), and never carry user-info.
//
// Blocking calls over libcurl; callers that must stay responsive run them on
// a thread of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.hpp"

namespace xl {

struct UpdateInfo {
  std::string version;
  std::string package;     // address of the tar.gz
  std::string sha256;      // 64 hex digits, lower case
  std::uint64_t size = 0;  // the package's bytes
  std::string signature;   // 64 bytes (Ed25519, detached)
};

// Ed25519 keys as libsodium makes them (crypto_sign_*), raw bytes.
inline constexpr std::size_t kUpdatePublicKeySize = 32;
inline constexpr std::size_t kUpdateSecretKeySize = 64;
inline constexpr std::size_t kUpdateSignatureSize = 64;

// The vendor's public key built into the program (raw bytes).
std::string BuiltInUpdateKey();

// The exact bytes the vendor signs:
// "xinglan-update-v1\n" version "\n" address "\n" sha256 "\n" size "\n".
std::string UpdateSigningText(const UpdateInfo& info);

// Empty when the reply is not five such lines (CR LF or LF, blank lines and
// surrounding blanks ignored). The signature is not checked here.
std::optional<UpdateInfo> ParseUpdateReply(std::string_view reply);

// Parses and verifies a reply under publicKey (raw, or "" for the built-in
// key): the reason it is refused (GBK), or nothing when it is good.
std::optional<Text> CheckUpdateReply(std::string_view reply, const std::string& publicKey,
                                     UpdateInfo* info);
// Signs info (its version, package, sha256 and size) with a secret key
// (raw): the reply's five lines, LF-ended.
std::string SignUpdateReply(UpdateInfo info, const std::string& secretKey);

// Whether the update check and the updater may use an address (the
// service's, the package's, every redirect's). The host is the one libcurl
// connects to, read past any user-info: "http://127.0.0.1:80@example.org/"
// names example.org. kUserInfo: the address carries a user name, password or
// login options before an "@"; refused whatever the scheme, since it only
// serves to dress one host up as another and updates need no login.
// kNotHttps: neither https nor plain http whose host is itself 127.0.0.1 or
// [::1] (a name such as localhost is not enough), or no address at all.
enum class UpdateAddressFault { kNone, kNotHttps, kUserInfo };
UpdateAddressFault CheckUpdateAddress(std::string_view address);
bool IsAllowedUpdateAddress(std::string_view address);  // CheckUpdateAddress is kNone

// Why the package's address is refused (GBK), or nothing when it may be used.
std::optional<Text> RefusePackageAddress(std::string_view address);

// Hex (either case, surrounding blanks ignored) to bytes of exactly size;
// empty when it is not.
std::string HexToBytes(std::string_view hex, std::size_t size);
std::string BytesToHex(std::string_view bytes);

struct FetchOutcome {
  bool ok = false;
  Bytes body;
  Text reason;  // why not, GBK
};
// GET; a status of 400 or more fails. Only http and https are spoken, and
// the address must be an allowed one (CheckUpdateAddress). Redirects are
// followed one at a time, at most 10: each target is checked before anything
// connects to it, with the rules of the first address, and an https address
// never leads to plain http. A refused one ends the fetch; the body of a
// redirect is never kept.
FetchOutcome FetchAddress(const Text& address, std::chrono::seconds timeout);
// GET into a file (created or emptied); false with the reason. A body
// longer than maxBytes ends the transfer as it passes that size (nothing past
// it is written).
bool FetchToFile(const Text& address, const Text& file, std::uint64_t maxBytes,
                 std::chrono::seconds timeout, Text* reason);

struct UpdateCheck {
  enum class Outcome { kNoService, kUnreachable, kBadReply, kRefused, kUpToDate, kNewer };
  Outcome outcome = Outcome::kNoService;
  Text reason;  // kUnreachable, kRefused: why
  UpdateInfo info;
};
// publicKey: the vendor's (raw bytes), "" for the built-in one.
UpdateCheck CheckForUpdate(const Text& serviceAddress, std::string_view currentVersion,
                           const std::string& publicKey = "");
// What the window says for every outcome but kNewer (GBK).
Text UpdateCheckMessage(const UpdateCheck& check);

// SHA-256 of a file's bytes in lower-case hex; "" when it cannot be read.
std::string FileSha256(const Text& file);

}  // namespace xl
