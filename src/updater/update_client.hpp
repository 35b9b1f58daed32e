// The update check: the update service answers a GET of its address with a
// small text of three lines, the newest version, the package's address (a
// tar.gz of the program files) and the package's SHA-256 in hex:
//
//   1.2.0
//   https://example.org/xinglan-1.2.0.tar.gz
//   3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b
//
// Blocking calls over libcurl; callers that must stay responsive run them on
// a thread of their own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.hpp"

namespace xl {

struct UpdateInfo {
  std::string version;
  std::string package;  // address of the tar.gz
  std::string sha256;   // 64 hex digits, lower case
};

// Empty when the reply is not three such lines (CR LF or LF, blank lines
// and surrounding blanks ignored).
std::optional<UpdateInfo> ParseUpdateReply(std::string_view reply);

struct FetchOutcome {
  bool ok = false;
  Bytes body;
  Text reason;  // why not, GBK
};
// GET; a status of 400 or more fails. Follows redirects.
FetchOutcome FetchAddress(const Text& address, std::chrono::seconds timeout);
// GET into a file (created or emptied); false with the reason.
bool FetchToFile(const Text& address, const Text& file, std::chrono::seconds timeout, Text* reason);

struct UpdateCheck {
  enum class Outcome { kNoService, kUnreachable, kBadReply, kUpToDate, kNewer };
  Outcome outcome = Outcome::kNoService;
  Text reason;  // kUnreachable: why
  UpdateInfo info;
};
UpdateCheck CheckForUpdate(const Text& serviceAddress, std::string_view currentVersion);
// What the window says for every outcome but kNewer (GBK).
Text UpdateCheckMessage(const UpdateCheck& check);

// SHA-256 of a file's bytes in lower-case hex; "" when it cannot be read.
std::string FileSha256(const Text& file);

}  // namespace xl
