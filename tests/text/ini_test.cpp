// INI profile files: Windows semantics on GBK files.
#include "text/ini.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;

const Text kSection = "\xC5\xE4\xD6\xC3";                       // the settings section name
const Text kTagTypeKey = "12\xB1\xEA\xC7\xA9\xC0\xE0\xD0\xCD";  // task id + tag type
const Text kAll = "\xC8\xAB\xB2\xBF";

class IniTest : public testing::Test {
 protected:
  IniTest() {
    std::string pattern = (fs::temp_directory_path() / "xl-ini-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    file_ = JoinPath(GbkName(dir_), "cif.ini");
  }
  ~IniTest() override { fs::remove_all(dir_); }
  void Put(std::string_view content) { ASSERT_TRUE(WriteWholeFile(file_, {content})); }
  Bytes Content() const { return ReadWholeFile(file_); }

  fs::path dir_;
  Text file_;
};

TEST_F(IniTest, MissingFileSectionOrKeyGivesDefault) {
  EXPECT_EQ(ReadIniValue(file_, kSection, kTagTypeKey), "");
  EXPECT_EQ(ReadIniValue(file_, kSection, kTagTypeKey, "d"), "d");
  Put("[a]\r\nk=v\r\n");
  EXPECT_EQ(ReadIniValue(file_, "b", "k", "d"), "d");
  EXPECT_EQ(ReadIniValue(file_, "a", "x", "d"), "d");
  EXPECT_EQ(ReadIniValue(file_, "a", "k", "d"), "v");
  // Trailing blanks of the default are dropped, as the profile functions do.
  EXPECT_EQ(ReadIniValue(file_, "a", "x", " d  "), " d");
}

TEST_F(IniTest, EmptyNamesGiveEmptyText) {
  Put("[a]\r\nk=v\r\n");
  EXPECT_EQ(ReadIniValue("", "a", "k", "d"), "");
  EXPECT_EQ(ReadIniValue(file_, "", "k", "d"), "");
  EXPECT_EQ(ReadIniValue(file_, "a", "", "d"), "");
  EXPECT_FALSE(WriteIniValue(file_, "", "k", "v"));
  EXPECT_FALSE(WriteIniValue(file_, "a", "", "v"));
  EXPECT_FALSE(WriteIniValue("", "a", "k", "v"));
}

TEST_F(IniTest, ReadTable) {
  Put("; comment\r\n"
      "top=ignored\r\n"
      "  [ Sec One ]  \r\n"
      "  Key A = spaced value  \r\n"
      "quoted=\"  in quotes  \"\r\n"
      "single='x'\r\n"
      "half=\"open\r\n"
      "empty=\r\n"
      "eq=a=b\r\n"
      "novalue\r\n"
      "dup=first\r\n"
      "dup=second\r\n"
      "[\x81\x41]\n"  // unix line ending on this one
      "k=upper\r\n"
      "[\x81\x61]\r\n"
      "k=lower\r\n"
      "[\x81\x5D]\r\n"  // trail byte is ']'
      "k=bracket\r\n"
      "[" +
      kSection + "]\r\n" + kTagTypeKey + "=" + kAll + "\r\n");
  struct {
    Text section, key, expected;
  } cases[] = {
      {"sec one", "key a", "spaced value"},
      {"SEC ONE", "KEY A", "spaced value"},
      {"Sec One", "quoted", "  in quotes  "},
      {"Sec One", "single", "x"},
      {"Sec One", "half", "\"open"},
      {"Sec One", "empty", ""},
      {"Sec One", "eq", "a=b"},
      {"Sec One", "novalue", "-"},
      {"Sec One", "dup", "first"},
      {"Sec One", "top", "-"},
      {"\x81\x41", "k", "upper"},
      {"\x81\x61", "K", "lower"},
      {"\x81\x5D", "k", "bracket"},
      {kSection, kTagTypeKey, kAll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.section << "] " << c.key);
    EXPECT_EQ(ReadIniValue(file_, c.section, c.key, "-"), c.expected);
  }
}

TEST_F(IniTest, ValueIsCutToTheBuffer) {
  ASSERT_TRUE(WriteIniValue(file_, "a", "k", std::string(20000, 'v')));
  EXPECT_EQ(ReadIniValue(file_, "a", "k"), std::string(kIniValueBuffer - 1, 'v'));
  ASSERT_TRUE(WriteIniValue(file_, "a", "k", std::string(kIniValueBuffer - 1, 'w')));
  EXPECT_EQ(ReadIniValue(file_, "a", "k"), std::string(kIniValueBuffer - 1, 'w'));
  EXPECT_EQ(ReadIniValue(file_, "a", "missing", std::string(20000, 'd')),
            std::string(kIniValueBuffer - 1, 'd'));
}

TEST_F(IniTest, FirstWriteCreatesTheFile) {
  ASSERT_TRUE(WriteIniValue(file_, kSection, kTagTypeKey, kAll));
  EXPECT_EQ(Content(), "[" + kSection + "]\r\n" + kTagTypeKey + "=" + kAll + "\r\n");
  EXPECT_EQ(ReadIniValue(file_, kSection, kTagTypeKey), kAll);
}

TEST_F(IniTest, WritesLeaveEverythingElseAsItWas) {
  const std::string before =
      "; keep me\r\n"
      "[A]\r\n"
      "x = 1\r\n"
      "Key=old\r\n"
      "\r\n"
      "[B]\r\n"
      "y=2\r\n";
  struct {
    Text section, key, value;
    std::string after;
  } cases[] = {
      // Existing key, other case: the line changes, its name keeps its spelling.
      {"a", "KEY", "new", "; keep me\r\n[A]\r\nx = 1\r\nKey=new\r\n\r\n[B]\r\ny=2\r\n"},
      // New key: at the end of its section, before the blank line.
      {"A", "z", "3", "; keep me\r\n[A]\r\nx = 1\r\nKey=old\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
      {"b", "z", "", "; keep me\r\n[A]\r\nx = 1\r\nKey=old\r\n\r\n[B]\r\ny=2\r\nz=\r\n"},
      // New section: at the end of the file.
      {"C", "k", "v", before + "[C]\r\nk=v\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.section << "] " << c.key);
    Put(before);
    ASSERT_TRUE(WriteIniValue(file_, c.section, c.key, c.value));
    EXPECT_EQ(Content(), c.after);
    EXPECT_EQ(ReadIniValue(file_, c.section, c.key, "-"), c.value);
  }
}

TEST_F(IniTest, WritesWithoutFinalLineBreakOrWithUnixLines) {
  Put("[A]\nx=1");
  ASSERT_TRUE(WriteIniValue(file_, "a", "y", "2"));
  EXPECT_EQ(Content(), "[A]\nx=1\ny=2\n");
  ASSERT_TRUE(WriteIniValue(file_, "b", "z", "3"));
  EXPECT_EQ(Content(), "[A]\nx=1\ny=2\n[b]\nz=3\n");
}

TEST_F(IniTest, SectionsDifferingInATrailByteStayApart) {
  ASSERT_TRUE(WriteIniValue(file_, "\x81\x41", "k", "1"));
  ASSERT_TRUE(WriteIniValue(file_, "\x81\x61", "k", "2"));
  EXPECT_EQ(ReadIniValue(file_, "\x81\x41", "k"), "1");
  EXPECT_EQ(ReadIniValue(file_, "\x81\x61", "k"), "2");
}

TEST_F(IniTest, RepeatedWritesLeaveOneFile) {
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(WriteIniValue(file_, "s", "k" + std::to_string(i % 3), "v"));
  EXPECT_EQ(Content(), "[s]\r\nk0=v\r\nk1=v\r\nk2=v\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A reader that asks once per article: the file is read again only when a
// look at it (one stat) says it may have changed.
TEST_F(IniTest, CacheReadsTheFileAgainOnlyWhenItChanged) {
  // This file system's stamps are exact enough to trust at once.
  IniFileCache cache(file_, std::chrono::nanoseconds(0));
  EXPECT_EQ(cache.Read(kSection, kTagTypeKey), "");  // no file yet
  EXPECT_EQ(cache.Read(kSection, kTagTypeKey, "d"), "d");
  EXPECT_EQ(cache.Loads(), 1);
  ASSERT_TRUE(WriteIniValue(file_, kSection, kTagTypeKey, "AB"));
  EXPECT_EQ(cache.Read(kSection, kTagTypeKey), "AB");
  EXPECT_EQ(cache.Read(kSection, "other", "d"), "d");
  EXPECT_EQ(cache.Loads(), 2);
  // The same size at once after: the replaced file is another file.
  ASSERT_TRUE(WriteIniValue(file_, kSection, kTagTypeKey, "CD"));
  EXPECT_EQ(cache.Read(kSection, kTagTypeKey), "CD");
  // Changed in place, one byte longer.
  ASSERT_TRUE(AppendToFile(file_, "x=1\r\n"));
  EXPECT_EQ(cache.Read(kSection, "x"), "1");
  fs::remove(OsPath(file_));
  EXPECT_EQ(cache.Read(kSection, kTagTypeKey), "");
  EXPECT_EQ(cache.Read(kSection, kTagTypeKey), "");
  EXPECT_EQ(cache.Loads(), 5);
  EXPECT_EQ(cache.Read("", kTagTypeKey), "");
}

// Two writes within one step of a coarse clock leave equal stamps, so a file
// written moments ago is read again at every look until its stamps are old.
TEST_F(IniTest, CacheDoesNotTrustStampsOfAFileWrittenJustNow) {
  Put("[a]\r\nk=v\r\n");
  IniFileCache cache(file_);
  EXPECT_EQ(cache.Read("a", "k"), "v");
  EXPECT_EQ(cache.Read("a", "k"), "v");
  EXPECT_EQ(cache.Loads(), 2);
}

}  // namespace
}  // namespace xl
