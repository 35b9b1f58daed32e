/*
 * Tests the per-task tag type kept in cif.ini. Reading a missing file gives an empty value and
 * leaves no file behind. The first write creates the file in GBK with a 配置 section and a key of
 * task id plus 标签类型. Values for different task ids stay apart, and rewriting one leaves the others
 * as they were.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/task_store.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;

class CifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs a writable buffer, so std::string::data() is used, which is writable since
    // C++17.
    std::string pattern = (fs::temp_directory_path() / "xl_cif_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ini_ = (dir_ / "cif.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the raw bytes so the test can check the encoding on disk.
  std::string FileText() const {
    std::ifstream in(ini_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path dir_;
  std::string ini_;
};

TEST_F(CifTest, MissingFileReadsEmptyAndFirstWriteCreatesIt) {
  EXPECT_EQ(ReadTagType(ini_, "1"), "");
  EXPECT_FALSE(fs::exists(ini_));
  ASSERT_TRUE(WriteTagType(ini_, "1", "全部"));
  EXPECT_EQ(ReadTagType(ini_, "1"), "全部");
  // A GBK file with section 配置 and key 1标签类型.
  const std::string text = FileText();
  EXPECT_NE(text.find("[\xC5\xE4\xD6\xC3]"), std::string::npos) << text;
  EXPECT_NE(text.find("1\xB1\xEA\xC7\xA9\xC0\xE0\xD0\xCD=\xC8\xAB\xB2\xBF"), std::string::npos)
      << text;
}

TEST_F(CifTest, KeysArePerTask) {
  struct Case {
    const char* task;
    const char* value;
  } cases[] = {{"1", "标题"}, {"11", "内容"}, {"-1", "全部"}, {"2", ""}};
  for (const Case& c : cases) ASSERT_TRUE(WriteTagType(ini_, c.task, c.value));
  ASSERT_TRUE(WriteTagType(ini_, "1", "作者"));  // rewritten, others kept
  EXPECT_EQ(ReadTagType(ini_, "1"), "作者");
  EXPECT_EQ(ReadTagType(ini_, "11"), "内容");
  EXPECT_EQ(ReadTagType(ini_, "-1"), "全部");
  EXPECT_EQ(ReadTagType(ini_, "2"), "");
  EXPECT_EQ(ReadTagType(ini_, "3"), "");
}

}  // namespace
}  // namespace xl
