// The updater's steps: fetch the service's reply and the package, check its
// SHA-256, unpack it beside the run directory and put its program files in
// place by renames. Any failure leaves the old program files as they were.
//
// The user's data stays: User/, 日志.log, time.cif, cif.ini, OEM.edb, the
// pages (*.html) and the updater itself (Auto.exe) are never replaced, even
// when the package holds such names.
#pragma once

#include <optional>
#include <string_view>

#include "text/text.hpp"

namespace xl {

// A name in the run directory that an update never replaces.
bool IsKeptUserFile(std::string_view name);

// Moves every entry of newFiles (but the kept names) into runDir; an entry
// of the same name already there goes to backupDir first. On failure every
// rename done is undone and the reason given (GBK).
std::optional<Text> ReplaceProgramFiles(const Text& runDir, const Text& newFiles,
                                        const Text& backupDir);

// The whole update of runDir from the service at serviceAddress: the new
// version's number, or the reason it failed. Writes nothing outside
// runDir's parent directory.
struct UpdateResult {
  bool ok = false;
  Text version;  // installed version
  Text reason;   // why not (GBK)
};
UpdateResult UpdateRunDirectory(const Text& runDir, const Text& serviceAddress);

// Appends "[time] line\r\n" to runDir/User/update.log (GBK).
void AppendUpdateLog(const Text& runDir, std::string_view line);

}  // namespace xl
