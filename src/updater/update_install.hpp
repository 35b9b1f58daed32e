// The updater's steps: fetch the service's signed reply and the package,
// check the signature, the version, the size and the SHA-256, unpack it in a
// private folder inside the program folder (".update-XXXXXX"), refuse
// anything but plain files and folders, and put its program files in place by
// renames inside the program folder. Any failure leaves the old program files
// as they were.
//
// The user's data stays: User/, 日志.log, time.cif, cif.ini, OEM.edb, the
// pages (*.html) and the updater itself (Auto.exe) are never replaced, even
// when the package holds such names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/text.hpp"

namespace xl {

// A name in the run directory that an update never replaces (also the
// updater's own ".update-" staging folders).
bool IsKeptUserFile(std::string_view name);

// Moves every entry of newFiles (but the kept names) into runDir; an entry
// of the same name already there goes to backupDir first. On failure every
// rename done is undone and the reason given (GBK).
std::optional<Text> ReplaceProgramFiles(const Text& runDir, const Text& newFiles,
                                        const Text& backupDir);

// Why an unpacked package may not be installed: a symbolic link, a hard
// link, a device, a FIFO or a socket anywhere below dir (GBK), or nothing.
std::optional<Text> RefuseNonPlainFiles(const Text& dir);

// The whole update of runDir (the program folder) from the service at
// serviceAddress, whose reply must be signed with publicKey (raw; "" for the
// built-in key) and name a version newer than currentVersion: the new
// version's number, or the reason it failed. Writes nothing outside runDir.
struct UpdateResult {
  bool ok = false;
  Text version;  // installed version
  Text reason;   // why not (GBK)
};
UpdateResult UpdateRunDirectory(const Text& runDir, const Text& serviceAddress,
                                const std::string& publicKey, std::string_view currentVersion);

// Appends "[time] line\r\n" to runDir/User/update.log (GBK); User/ is made
// 0700 and the log 0600, like the rest of the user's files.
void AppendUpdateLog(const Text& runDir, std::string_view line);

}  // namespace xl
