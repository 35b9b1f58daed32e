// xinglan-cli's version, and the branding record's update service address.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_support.hpp"
#include "store/branding.hpp"
#include "text/paths.hpp"
#include "updater/update_client.hpp"
#include "updater/version.hpp"

namespace xl::test {
namespace {

// The whole output must be the program name, a space, the build's XL_PROJECT_VERSION and one
// newline, so any extra text fails.
TEST(CliUpdate, VersionIsTheBuildsOne) {
  Result version = RunCli({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "xinglan-cli " XL_PROJECT_VERSION "\n");
}

// oem runs twice in the same directory: the second run, without --update, leaves updateService
// empty instead of keeping the first run's address.
TEST(CliUpdate, OemKeepsTheUpdateServiceOnlyWhenGiven) {
  RunDir run;
  const fs::path logo = run.Path() / "logo.png";
  WriteFileBytes(logo, "\x89PNG");
  const std::vector<std::string> base = {"oem",      "--caption", "C",      "--home",     "h.html",
                                         "--notice", "n.html",    "--logo", logo.string()};
  std::vector<std::string> withService = base;
  // Both runs share every other option, so they differ only in --update.
  withService.insert(withService.end(), {"--update", "http://127.0.0.1:9/update.txt"});
  ASSERT_EQ(run.Cli(withService).code, 0);
  // The record is read back from OEM.edb in the run directory, the path passed through GbkName
  // first.
  auto record = ReadBrandingRecord(GbkName(run.Path() / "OEM.edb"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->updateService, "http://127.0.0.1:9/update.txt");

  ASSERT_EQ(run.Cli(base).code, 0);
  record = ReadBrandingRecord(GbkName(run.Path() / "OEM.edb"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->updateService, "");
}

// The vendor's side: a key pair whose secret only its owner may read, and a
// reply for a package that the window and the updater accept under the
// public key, refused once anything signed is changed.
TEST(CliUpdate, UpdateKeysAndSignUpdateMakeAReplyTheUpdaterAccepts) {
  RunDir run;
  const fs::path keys = run.Path() / "keys";
  Result made = RunCli({"update-keys", keys.string()});
  ASSERT_EQ(made.code, 0) << made.err;
  struct stat st;
  ASSERT_EQ(::stat((keys / "update.secret").c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so 0600 means owner read and write only.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The public file holds hex text; the size check requires exactly 32 bytes after decoding.
  const std::string publicKey = HexToBytes(ReadFileBytes(keys / "update.public"), 32);
  ASSERT_EQ(publicKey.size(), 32u);
  // The key printed on stdout must be the stored one re-encoded as hex.
  EXPECT_NE(made.out.find(BytesToHex(publicKey)), std::string::npos) << made.out;
  // An existing key is never overwritten.
  const std::string secret = ReadFileBytes(keys / "update.secret");
  // Exit code 3 is the refusal code throughout; the secret's bytes are compared after this to show
  // the refused run left the file as it was.
  EXPECT_EQ(RunCli({"update-keys", keys.string()}).code, 3);
  EXPECT_EQ(ReadFileBytes(keys / "update.secret"), secret);

  const fs::path package = run.Path() / "p.tar.gz";
  // A 1000-byte package makes the reply's size 1000, which is checked and then altered below.
  WriteFileBytes(package, std::string(1000, 'x'));
  Result signedReply =
      RunCli({"sign-update", "--key", (keys / "update.secret").string(), "--version", "1.2.0",
              "--url", "https://h.example/p.tar.gz", package.string()});
  ASSERT_EQ(signedReply.code, 0) << signedReply.err;
  UpdateInfo info;
  // CheckUpdateReply returns std::nullopt when it accepts the reply and fills info with its
  // fields.
  EXPECT_EQ(CheckUpdateReply(signedReply.out, publicKey, &info), std::nullopt) << signedReply.out;
  EXPECT_EQ(info.version, "1.2.0");
  EXPECT_EQ(info.package, "https://h.example/p.tar.gz");
  EXPECT_EQ(info.size, 1000u);
  EXPECT_EQ(info.sha256, FileSha256(GbkName(package)));
  std::string changed = signedReply.out;
  // The first "1000" in the reply becomes "1001", a change after signing, so the same key must now
  // make the check return an error.
  changed.replace(changed.find("1000"), 4, "1001");
  EXPECT_NE(CheckUpdateReply(changed, publicKey, &info), std::nullopt);

  // Refused: a plain http address, a bad version, a missing package or key.
  const std::vector<std::vector<std::string>> refused = {
      {"--version", "1.2.0", "--url", "http://h.example/p.tar.gz", package.string()},
      {"--version", "v1", "--url", "https://h.example/p.tar.gz", package.string()},
      {"--version", "1.2.0", "--url", "https://h.example/p.tar.gz", (run.Path() / "none").string()},
  };
  // args is a copy, so each case gets its own prefix; after insertion args[4] is the version
  // value, e.g. "v1" for the second case, printed on failure.
  for (std::vector<std::string> args : refused) {
    args.insert(args.begin(), {"sign-update", "--key", (keys / "update.secret").string()});
    const Result r = RunCli(args);
    EXPECT_EQ(r.code, 3) << args[4];
    // A refused signing writes nothing to stdout and gives its reason on stderr.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(r.err.empty());
  }
  // The public key file given as --key is refused with the same code.
  const Result noKey = RunCli({"sign-update", "--key", (keys / "update.public").string(),
                               "--version", "1.2.0", "--url", "https://h/p", package.string()});
  EXPECT_EQ(noKey.code, 3);

  // A brand's record can carry the public key.
  const fs::path logo = run.Path() / "logo.png";
  WriteFileBytes(logo, "\x89PNG");
  // --update-key takes the public key file, and the record keeps its decoded bytes in updateKey.
  ASSERT_EQ(run.Cli({"oem", "--caption", "C", "--home", "h", "--notice", "n", "--logo",
                     logo.string(), "--update-key", (keys / "update.public").string()})
                .code,
            0);
  auto record = ReadBrandingRecord(GbkName(run.Path() / "OEM.edb"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->updateKey, publicKey);
  // A file that is not a hex key, here the logo, makes oem refuse with code 3.
  EXPECT_EQ(run.Cli({"oem", "--caption", "C", "--home", "h", "--notice", "n", "--logo",
                     logo.string(), "--update-key", logo.string()})
                .code,
            3);
}

}  // namespace
}  // namespace xl::test
