// The updater's steps: fetch the service's signed reply and the package,
// check the signature, the version, the size and the SHA-256, unpack it in a
// private folder inside the program folder (".update-XXXXXX"), refuse
// anything but plain files and folders, and put its program files in place by
// renames inside the program folder. Any failure leaves the old program files
// as they were.
//
// The package's names must stay inside the folder it is unpacked in: an
// absolute name or one with a ".." step refuses it, with that reason.
//
// The user's data stays: User/ (the database, cookies, the publish journal),
// 日志.log, time.cif, cif.ini, xinglan.ini, OEM.edb, the pages (*.html) and
// the updater itself (Auto.exe) are never replaced, nor made when missing.
// Such entries in a package are left out and named in the result rather than
// refusing the package: a release packed from an installation's folder holds
// a fresh installation's data files, and the program in it is still good.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace xl {

// A name in the run directory that an update never replaces (also the
// updater's own ".update-" staging folders).
bool IsKeptUserFile(std::string_view name);

// Moves every entry of newFiles (but the kept names, which go to *kept when
// given) into runDir; an entry of the same name already there goes to
// backupDir first. On failure every rename done is undone and the reason
// given (GBK).
std::optional<Text> ReplaceProgramFiles(const Text& runDir, const Text& newFiles,
                                        const Text& backupDir, std::vector<Text>* kept = nullptr);

// Why an unpacked package may not be installed: a symbolic link, a hard
// link, a device, a FIFO or a socket anywhere below dir (GBK), or nothing.
std::optional<Text> RefuseNonPlainFiles(const Text& dir);

// The whole update of runDir (the program folder) from the service at
// serviceAddress, whose reply must be signed with publicKey (raw; "" for the
// built-in key) and name a version newer than currentVersion: the new
// version's number, or the reason it failed. Writes nothing outside runDir.
struct UpdateResult {
  bool ok = false;
  Text version;            // installed version
  Text reason;             // why not (GBK)
  std::vector<Text> kept;  // the package's top names left out as the user's data
};
UpdateResult UpdateRunDirectory(const Text& runDir, const Text& serviceAddress,
                                const std::string& publicKey, std::string_view currentVersion);

// Appends "[time] line\r\n" to runDir/User/update.log (GBK); User/ is made
// 0700 and the log 0600, like the rest of the user's files.
void AppendUpdateLog(const Text& runDir, std::string_view line);

}  // namespace xl
