// The window's start-up keeps the run directory's secrets private.
#include <sys/stat.h>

#include <fstream>

#include "app_fixture.hpp"

namespace xl::testing {
namespace {

mode_t Mode(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

using PrivateStartupTest = AppTest;

// User/ as an older version left it, readable by every local account: the
// back-end password in the database and the session cookies.
TEST_F(PrivateStartupTest, AnOlderRunDirectoryIsNarrowedAtStart) {
  WriteDefaultBranding();
  CreateDatabase();
  const std::filesystem::path user = dir_ / "User";
  std::ofstream(user / "cookies.txt") << "# Netscape HTTP Cookie File\n";
  ASSERT_EQ(::chmod(user.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((user / "MDB.mdb").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((user / "cookies.txt").c_str(), 0644), 0);

  ASSERT_NE(Open(), nullptr);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(Mode(user), 0700);
  EXPECT_EQ(Mode(user / "MDB.mdb"), 0600);
  EXPECT_EQ(Mode(user / "cookies.txt"), 0600);
}

}  // namespace
}  // namespace xl::testing
