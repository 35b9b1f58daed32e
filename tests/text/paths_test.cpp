// File names: GBK inside, UTF-8 for the OS; time and the headless host.
#include "text/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>

#include "text/host.hpp"
#include "text/stream.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;

const Text kLogName = "\xC8\xD5\xD6\xBE.log";  // the run log's name in GBK

std::string Utf8(const char8_t* s) {
  return reinterpret_cast<const char*>(s);
}

TEST(PathsTest, OsPathTable) {
  struct {
    Text gbk;
    std::string os;
  } cases[] = {
      {kLogName, Utf8(u8"日志.log")},
      {"plain/name.txt", "plain/name.txt"},
      {"User\\MDB.mdb", "User/MDB.mdb"},
      // A trail byte 0x5C is part of its character, never a separator.
      {"\x81\x5C.txt", Utf8(u8"乗.txt")},
      {"a\\\x81\x5C\\b", Utf8(u8"a/乗/b")},
      // Bytes that are not GBK pass through; the rest still converts.
      {"\xFF"
       "a\xC8\xD5",
       "\xFF" + Utf8(u8"a日")},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gbk);
    EXPECT_EQ(OsPath(c.gbk).native(), c.os);
  }
}

TEST(PathsTest, GbkNameRoundTrip) {
  EXPECT_EQ(GbkName(fs::path(Utf8(u8"目录/日志.log"))), "\xC4\xBF\xC2\xBC/" + kLogName);
  EXPECT_EQ(GbkName(fs::path("a/b")), "a/b");
  EXPECT_EQ(GbkName(fs::path()), "");
  // A character without a GBK form becomes a numeric character reference.
  EXPECT_EQ(GbkName(fs::path(Utf8(u8"x😀"))), "x&#128512;");
}

TEST(PathsTest, ChineseFileNameIsAUtf8FileOnDisk) {
  std::string pattern = (fs::temp_directory_path() / "xl-paths-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const Text name = JoinPath(GbkName(dir), kLogName);
  ASSERT_TRUE(WriteWholeFile(name, {"\xD6\xD0"}));
  EXPECT_TRUE(fs::exists(dir / Utf8(u8"日志.log")));
  EXPECT_EQ(ReadWholeFile(name), "\xD6\xD0");
  auto f = FileStream::Open(name, OpenMode::kRead);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ReadLine(), "\xD6\xD0");
  f.reset();
  EXPECT_TRUE(DeleteFile(name));
  EXPECT_FALSE(fs::exists(dir / Utf8(u8"日志.log")));
  fs::remove_all(dir);
}

TEST(PathsTest, JoinAndRunDirectory) {
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  const Text run = RunDirectory();
  ASSERT_FALSE(run.empty());
  EXPECT_NE(run.back(), '/');
  EXPECT_TRUE(fs::is_directory(OsPath(run)));
  EXPECT_TRUE(fs::exists(OsPath(run) / "xl_text_tests"));
}

TEST(HostTest, TimeAndHeadlessWait) {
  // Zones away from UTC by hours and odd minutes, on either side: UTC, or a
  // field taken for another, cannot match the system's local time in both.
  const char* zone = ::getenv("TZ");
  const std::string oldZone = zone ? zone : "";
  for (const char* tz : {"XLA-5:43", "XLB+3:17"}) {
    SCOPED_TRACE(tz);
    ::setenv("TZ", tz, 1);
    ::tzset();
    LocalTime t{};
    tm expected{};
    for (bool same = false; !same;) {  // again when a second ticked in between
      const time_t before = ::time(nullptr);
      t = Now();
      same = ::time(nullptr) == before;
      ::localtime_r(&before, &expected);
    }
    EXPECT_EQ(t.year, expected.tm_year + 1900);
    EXPECT_EQ(t.month, expected.tm_mon + 1);
    EXPECT_EQ(t.day, expected.tm_mday);
    EXPECT_EQ(Hour(t), expected.tm_hour);
    EXPECT_EQ(Minute(t), expected.tm_min);
    EXPECT_EQ(t.second, expected.tm_sec);
  }
  if (zone) {
    ::setenv("TZ", oldZone.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  const std::int64_t before = TickCount();
  SleepMs(-5);
  SleepMs(2);
  EventHost host;
  host.ProcessEvents();
  host.WaitForEvents(std::chrono::milliseconds(2));
  EXPECT_GE(TickCount() - before, 4);  // both waits really slept
}

}  // namespace
}  // namespace xl
