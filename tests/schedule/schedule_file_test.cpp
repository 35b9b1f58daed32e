// time.cif: parsing, the file text, and saving (atomic, with a reason on failure).
#include "schedule/schedule_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;

// One parameter row: a name that becomes the test's suffix, the raw bytes of a time.cif, and the
// schedule that parsing must give.
struct ParseCase {
  const char* name;
  std::string fileText;
  Schedule expected;
};

class ParseSchedule_ : public ::testing::TestWithParam<ParseCase> {};

// Lines are split only at "\r\n", so a bare "\n" stays inside a line. In "5|1时1分\n6|2时2分" the
// single line then holds two bars and is skipped, which gives the empty result.
TEST_P(ParseSchedule_, KeepsLinesOfExactlyTwoPieces) {
  EXPECT_EQ(ParseSchedule(GetParam().fileText), GetParam().expected);
}

// In "5|\x81|" the byte 0x81 opens a two-byte character and takes the next "|" as its second byte.
// Only the first bar separates, giving id "5" and time "\x81|"; likewise "\x81|a|x" splits at the
// last bar only.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseSchedule_,
    ::testing::Values(
        ParseCase{"Empty", "", {}}, ParseCase{"OneLine", "5|2时30分", {{"5", "2时30分"}}},
        ParseCase{"TrailingBreakAddsNoLine", "5|2时30分\r\n", {{"5", "2时30分"}}},
        ParseCase{"OrderKept", "7|23时0分\r\n5|2时5分", {{"7", "23时0分"}, {"5", "2时5分"}}},
        ParseCase{"NoTimeIsSkipped", "5|\r\n6|1时1分", {{"6", "1时1分"}}},
        ParseCase{"EmptyIdLoads", "|2时30分", {{"", "2时30分"}}},
        ParseCase{"TwoBarsSkipped", "5|6|2时30分\r\n8|3时3分", {{"8", "3时3分"}}},
        ParseCase{"NoBarSkipped", "hello\r\n\r\n9|时分", {{"9", "时分"}}},
        ParseCase{"BareLineFeedIsNoBreak", "5|1时1分\n6|2时2分", {}},
        // "|" (0x7C) as the trail byte of a two-byte character is no separator.
        ParseCase{"TrailByteBarIsNoSeparator", "5|\x81|", {{"5", "\x81|"}}},
        ParseCase{"TrailByteBarInsideTime", "\x81|a|x", {{"\x81|a", "x"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The inverse of parsing: "\r\n" goes between entries and nothing after the last, so parsing this
// text gives back the same list. TimeTextOf inserts no zero for an empty minute.
TEST(ScheduleFileText, JoinsLinesWithNothingAfterTheLast) {
  EXPECT_EQ(ScheduleFileText({}), "");
  EXPECT_EQ(ScheduleFileText({{"5", "2时30分"}}), "5|2时30分");
  EXPECT_EQ(ScheduleFileText({{"5", "2时30分"}, {"", "时分"}}), "5|2时30分\r\n|时分");
  EXPECT_EQ(TimeTextOf("2", "5"), "2时5分");
  EXPECT_EQ(TimeTextOf("23", ""), "23时分");
}

// Each test gets its own fresh directory from mkdtemp, and TearDown removes all of it; file_ is
// the time.cif path in that directory, turned into Text by GbkName.
class ScheduleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the buffer must be writable and dir_ is read from
    // it after the call.
    char pattern[] = "/tmp/xl_schedule_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = GbkName(dir_ / "time.cif");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  Text file_;
};

TEST_F(ScheduleFile, MissingFileLoadsEmpty) {
  EXPECT_TRUE(LoadSchedule(file_).empty());
}

// Trace: "5|" has no time and "1|2|3" has two bars, so both are skipped; the final "\r\n" adds no
// line. That leaves two entries, which are saved with no trailing break.
TEST_F(ScheduleFile, SaveAfterLoadDropsOnlyTheTrailingBreakAndSkippedLines) {
  ASSERT_TRUE(WriteWholeFile(file_, {"5|2时30分\r\n5|\r\n|7时7分\r\n1|2|3\r\n"}));
  Schedule loaded = LoadSchedule(file_);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(SaveSchedule(file_, loaded), std::nullopt);
  EXPECT_EQ(ReadWholeFile(file_), "5|2时30分\r\n|7时7分");
  // A second round changes nothing.
  EXPECT_EQ(SaveSchedule(file_, LoadSchedule(file_)), std::nullopt);
  EXPECT_EQ(ReadWholeFile(file_), "5|2时30分\r\n|7时7分");
}

// An empty schedule still leaves an existing file of zero bytes; it is not deleted.
TEST_F(ScheduleFile, EmptyScheduleWritesZeroBytes) {
  ASSERT_TRUE(WriteWholeFile(file_, {"5|2时30分"}));
  EXPECT_EQ(SaveSchedule(file_, {}), std::nullopt);
  ASSERT_TRUE(fs::exists(dir_ / "time.cif"));
  EXPECT_EQ(fs::file_size(dir_ / "time.cif"), 0u);
}

TEST_F(ScheduleFile, FailedSaveGivesTheReasonAndLeavesNoTrace) {
  const Text inMissingDir = GbkName(dir_ / "gone" / "time.cif");
  std::optional<Text> reason = SaveSchedule(inMissingDir, {{"5", "2时30分"}});
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(*reason, "目录不存在");

  // A directory named time.cif blocks the save. It must come through untouched and still empty.
  fs::create_directory(dir_ / "time.cif");
  reason = SaveSchedule(file_, {{"5", "2时30分"}});
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(*reason, "同名的目录已存在");
  EXPECT_TRUE(fs::is_directory(dir_ / "time.cif"));
  EXPECT_TRUE(fs::is_empty(dir_ / "time.cif"));
  // Only the directory itself is left: no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ScheduleFile, SaveReplacesTheFileRatherThanWritingIntoIt) {
  ASSERT_TRUE(WriteWholeFile(file_, {"1|1时1分\r\n2|2时2分\r\n3|3时3分"}));
  // A reader holding the old file keeps seeing the old bytes.
  std::ifstream reader(dir_ / "time.cif", std::ios::binary);
  ASSERT_TRUE(reader);
  // The stream opened before the save still reads the old bytes. That holds only if the save puts
  // a new file in place instead of truncating and rewriting the old one.
  EXPECT_EQ(SaveSchedule(file_, {{"9", "9时9分"}}), std::nullopt);
  std::string old((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old, "1|1时1分\r\n2|2时2分\r\n3|3时3分");
  EXPECT_EQ(ReadWholeFile(file_), "9|9时9分");
}

}  // namespace
}  // namespace xl
