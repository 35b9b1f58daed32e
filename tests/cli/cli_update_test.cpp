// xinglan-cli's version, and the branding record's update service address.
#include <gtest/gtest.h>

#include "cli_support.hpp"
#include "store/branding.hpp"
#include "text/paths.hpp"
#include "updater/version.hpp"

namespace xl::test {
namespace {

TEST(CliUpdate, VersionIsTheBuildsOne) {
  Result version = RunCli({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "xinglan-cli " XL_PROJECT_VERSION "\n");
}

TEST(CliUpdate, OemKeepsTheUpdateServiceOnlyWhenGiven) {
  RunDir run;
  const fs::path logo = run.Path() / "logo.png";
  WriteFileBytes(logo, "\x89PNG");
  const std::vector<std::string> base = {"oem",      "--caption", "C",      "--home",     "h.html",
                                         "--notice", "n.html",    "--logo", logo.string()};
  std::vector<std::string> withService = base;
  withService.insert(withService.end(), {"--update", "http://127.0.0.1:9/update.txt"});
  ASSERT_EQ(run.Cli(withService).code, 0);
  auto record = ReadBrandingRecord(GbkName(run.Path() / "OEM.edb"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->updateService, "http://127.0.0.1:9/update.txt");

  ASSERT_EQ(run.Cli(base).code, 0);
  record = ReadBrandingRecord(GbkName(run.Path() / "OEM.edb"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->updateService, "");
}

}  // namespace
}  // namespace xl::test
