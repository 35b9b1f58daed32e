/*
 * Tests the sealed branding record. A record written and read back keeps caption, home page, logo
 * bytes and notice page, but not field 4. The file starts with a readable magic while its contents
 * do not appear in plain form. Reading gives nothing for a missing file, a wrong password, or any
 * flipped, cut or appended byte. Raw field lists check which field kinds and counts a reader
 * accepts.
 */
#include "store/branding.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "text/stream.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;

class BrandingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test's name make the directory unique to each test of a run.
    // TearDown removes it.
    dir_ = fs::temp_directory_path() /
           ("xl_branding_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "OEM.edb").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static BrandingRecord Sample() {
    BrandingRecord r;
    r.caption = "星澜采集器";
    r.homePage = "file:///opt/xl/home.html";
    // The logo has a 16-byte head with zero bytes in it and then 3000 bytes of 0xFF. The
    // length-taking constructor keeps the zeros, which a plain literal would cut off at the first
    // one.
    r.logo = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(3000, '\xff');
    // Set so the write has something for field 4, while reading leaves it empty.
    r.unused = "x";
    r.noticePage = "http://127.0.0.1/notice.html?a=1&b=中";
    return r;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(BrandingTest, RoundTripKeepsEveryReadFieldExactly) {
  ASSERT_TRUE(WriteBrandingRecord(path_, Sample()));
  auto read = ReadBrandingRecord(path_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->caption, Sample().caption);
  EXPECT_EQ(read->homePage, Sample().homePage);
  EXPECT_EQ(read->logo, Sample().logo);  // zero bytes kept
  EXPECT_EQ(read->noticePage, Sample().noticePage);
  EXPECT_EQ(read->unused, "");  // field 4 is never read
}

TEST_F(BrandingTest, EmptyLogoIsStillAByteField) {
  BrandingRecord r = Sample();
  r.logo.clear();
  ASSERT_TRUE(WriteBrandingRecord(path_, r));
  auto read = ReadBrandingRecord(path_);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->logo.empty());
}

TEST_F(BrandingTest, FileIsSealedNotPlain) {
  ASSERT_TRUE(WriteBrandingRecord(path_, Sample()));
  const Bytes file = ReadWholeFile(path_);
  EXPECT_EQ(file.substr(0, 8), "XLOEMEDB");
  EXPECT_EQ(file.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(file.find("IHDR"), std::string::npos);
}

// Without a password argument both calls use the same default. A record sealed with "123" opens
// only when "123" is given.
TEST_F(BrandingTest, WrongPasswordOrMissingFileFails) {
  EXPECT_FALSE(ReadBrandingRecord(path_).has_value());  // missing
  ASSERT_TRUE(WriteBrandingRecord(path_, Sample(), "123"));
  EXPECT_FALSE(ReadBrandingRecord(path_).has_value());
  EXPECT_FALSE(ReadBrandingRecord(path_, "5740193620").has_value());
  EXPECT_TRUE(ReadBrandingRecord(path_, "123").has_value());
}

TEST_F(BrandingTest, AnyDamageIsDetected) {
  ASSERT_TRUE(WriteBrandingRecord(path_, Sample()));
  const Bytes good = ReadWholeFile(path_);
  // magic, version, salt, nonce, sealed body, tag at the end
  const std::size_t offsets[] = {0, 8, 9, 9 + 16, 9 + 16 + 24, good.size() / 2, good.size() - 1};
  for (std::size_t at : offsets) {
    Bytes bad = good;
    // XOR with 0x01 flips the lowest bit, so the byte always ends up different.
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    ASSERT_TRUE(WriteWholeFile(path_, {bad}));
    EXPECT_FALSE(ReadBrandingRecord(path_).has_value()) << "flipped byte " << at;
  }
  // Cuts to nothing, into the salt, and just short of the tag must all fail.
  for (std::size_t size : {std::size_t{0}, std::size_t{10}, good.size() - 1}) {
    ASSERT_TRUE(WriteWholeFile(path_, {std::string_view(good).substr(0, size)}));
    EXPECT_FALSE(ReadBrandingRecord(path_).has_value()) << "cut to " << size;
  }
  ASSERT_TRUE(WriteWholeFile(path_, {good, "x"}));
  EXPECT_FALSE(ReadBrandingRecord(path_).has_value()) << "trailing byte";
}

TEST_F(BrandingTest, FieldKindsAndCount) {
  using K = BrandingFieldKind;
  struct Case {
    const char* name;
    std::vector<BrandingField> fields;
    bool opens;
  };
  // Field 3 must be a byte field, and at least five fields are needed. Text fields stored as bytes
  // still open, and fields past the fifth are ignored.
  const Case cases[] = {
      {"field 3 stored as text",
       {{K::kText, "c"}, {K::kText, "h"}, {K::kText, "logo"}, {K::kText, ""}, {K::kText, "n"}},
       false},
      {"four fields only",
       {{K::kText, "c"}, {K::kText, "h"}, {K::kBytes, "L"}, {K::kText, ""}},
       false},
      {"text fields stored as bytes read as text",
       {{K::kBytes, std::string("cap\0tail", 8)},
        {K::kBytes, "h"},
        {K::kBytes, "L"},
        {K::kBytes, ""},
        {K::kText, "n"}},
       true},
      {"extra fields ignored",
       {{K::kText, "c"},
        {K::kText, "h"},
        {K::kBytes, "L"},
        {K::kText, ""},
        {K::kText, "n"},
        {K::kText, "six"}},
       true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteBrandingFields(path_, c.fields)) << c.name;
    auto read = ReadBrandingRecord(path_);
    EXPECT_EQ(read.has_value(), c.opens) << c.name;
    if (read && c.opens) {
      EXPECT_EQ(read->logo, "L") << c.name;
      EXPECT_EQ(read->noticePage, "n") << c.name;
      // Going through c_str() makes the expected caption for "cap\0tail" just "cap", so a text
      // field read from a byte field ends at its first zero byte.
      EXPECT_EQ(read->caption, std::string(c.fields[0].value.c_str())) << c.name;
    }
  }
}

}  // namespace
}  // namespace xl
