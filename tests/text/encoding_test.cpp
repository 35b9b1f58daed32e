#include "text/encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace xl {
namespace {

using namespace std::string_literals;

std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

struct ConversionCase {
  const char* name;
  std::string input;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const ConversionCase& c) {
  return os << c.name;
}

// UTF-8 -> GBK: all or nothing on invalid UTF-8, "&#N;" for characters GBK
// cannot hold, cut at the first zero byte.
class Utf8ToGbkTextTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Utf8ToGbkTextTest, Converts) {
  EXPECT_EQ(Utf8ToGbkText(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToGbkTextTest,
    ::testing::Values(
        ConversionCase{"Empty", "", ""},
        ConversionCase{"Ascii", "<a href=\"x\">%20</a>", "<a href=\"x\">%20</a>"},
        ConversionCase{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
        ConversionCase{"IdeographicSpace", "\xE3\x80\x80", "\xA1\xA1"},
        // glibc's GBK holds the euro sign as the single byte 0x80, which our
        // texts read as a lead byte: it becomes a reference instead.
        ConversionCase{"EuroBecomesReference", "\xE2\x82\xAC", "&#8364;"},
        // The marker after it stays findable: "<h1>价格10€</h1>".
        ConversionCase{"EuroBeforeAMarker",
                       "<h1>\xE4\xBB\xB7\xE6\xA0\xBC"
                       "10\xE2\x82\xAC</h1>",
                       "<h1>\xBC\xDB\xB8\xF1"
                       "10&#8364;</h1>"},
        ConversionCase{"EurosAmidOtherReferences",
                       "\xE2\x82\xAC\xE2\x82\xAC"
                       "a\xF0\x9F\x98\x80\xE4\xB8\xAD\xE2\x82\xAC",
                       "&#8364;&#8364;a&#128512;\xD6\xD0&#8364;"},
        ConversionCase{"EuroThenInvalid",
                       "\xE2\x82\xAC"
                       "a\xFF",
                       ""},
        ConversionCase{"InvalidThenEuro", "\xFF\xE2\x82\xAC", ""},
        ConversionCase{"EuroCutOff", "a\xE2\x82", ""},
        ConversionCase{"EmojiBecomesReference",
                       "a\xF0\x9F\x98\x80"
                       "b",
                       "a&#128512;b"},
        ConversionCase{"OnlyEmoji", "\xF0\x9F\x98\x80", "&#128512;"},
        ConversionCase{"EmojiAmidChinese",
                       "\xE4\xB8\xAD\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xE6\x96\x87",
                       "\xD6\xD0&#128512;&#128513;\xCE\xC4"},
        ConversionCase{"TwoByteWithoutGbkForm", "\xC2\x80", "&#128;"},
        ConversionCase{"PrivateUseWithoutGbkForm", "\xEE\x80\x80", "&#57344;"},
        ConversionCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF", "&#1114111;"},
        // A byte-order mark at the start is no part of the page.
        ConversionCase{"ByteOrderMarkDropped",
                       "\xEF\xBB\xBF"
                       "<h1>\xE4\xB8\xAD</h1>",
                       "<h1>\xD6\xD0</h1>"},
        ConversionCase{"ByteOrderMarkBeforeAscii",
                       "\xEF\xBB\xBF"
                       "a",
                       "a"},
        ConversionCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF", ""},
        // Only the first one: further on it is a character GBK has no form for.
        ConversionCase{"SecondByteOrderMarkStays", "\xEF\xBB\xBF\xEF\xBB\xBF", "&#65279;"},
        ConversionCase{"ByteOrderMarkInside",
                       "a\xEF\xBB\xBF"
                       "b",
                       "a&#65279;b"},
        ConversionCase{"ByteOrderMarkThenInvalid", "\xEF\xBB\xBF\xFF", ""},
        // A GBK page sent to a "utf-8" task is not UTF-8: nothing survives.
        ConversionCase{"GbkBytesAreInvalid", "abc\xD6\xD0\xCE\xC4", ""},
        ConversionCase{"InvalidAfterReference",
                       "\xF0\x9F\x98\x80"
                       "a\xFF",
                       ""},
        ConversionCase{"CutOffAtEnd", "a\xE4\xB8", ""},
        ConversionCase{"EmojiCutOffAtEnd", "a\xF0\x9F\x98", ""},
        ConversionCase{"LoneContinuationByte",
                       "a\x80"
                       "b",
                       ""},
        ConversionCase{"Overlong", "a\xC0\x80", ""},
        ConversionCase{"OverlongThreeBytes", "a\xE0\x80\xAF", ""},
        ConversionCase{"Surrogate", "a\xED\xA0\x80", ""},
        ConversionCase{"BeyondUnicode", "a\xF4\x90\x80\x80", ""},
        ConversionCase{"ZeroByteEndsText", "ab\0\xE4\xB8\xAD"s, "ab"},
        ConversionCase{"ZeroByteFirst", "\0abc"s, ""},
        // The whole body is converted before it is cut, so invalid bytes after
        // the zero still empty the result.
        ConversionCase{"InvalidAfterZeroByte", "ab\0\xFF"s, ""},
        // Output larger than the input: the buffer grows (x3 for U+0080).
        ConversionCase{"GrowsForReferences", Repeat("\xC2\x80", 5000), Repeat("&#128;", 5000)},
        ConversionCase{"GrowsForEmoji", Repeat("\xF0\x9F\x98\x80", 3000),
                       Repeat("&#128512;", 3000)},
        ConversionCase{"LongChinese", Repeat("\xE4\xB8\xAD\xE6\x96\x87", 200000),
                       Repeat("\xD6\xD0\xCE\xC4", 200000)}),
    [](const auto& info) { return std::string(info.param.name); });

// GBK -> UTF-8: all or nothing, no references (every GBK character has a
// Unicode form).
class GbkTextToUtf8Test : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(GbkTextToUtf8Test, ConvertsAndAgreesWithIsValidGbk) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(GbkTextToUtf8(c.input), c.expected);
  EXPECT_EQ(IsValidGbk(c.input), c.input.empty() || !c.expected.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, GbkTextToUtf8Test,
    ::testing::Values(
        ConversionCase{"Empty", "", ""}, ConversionCase{"Ascii", "a'b\\c%", "a'b\\c%"},
        ConversionCase{"Chinese", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
        ConversionCase{"FullWidthSpace", "\xA1\xA1", "\xE3\x80\x80"},
        // glibc's GBK reads 0x80 alone as the euro sign.
        ConversionCase{"Byte80IsEuro", "\x80", "\xE2\x82\xAC"},
        ConversionCase{"Byte80BeforeAscii",
                       "\x80"
                       "A",
                       "\xE2\x82\xAC"
                       "A"},
        ConversionCase{"GrowsForEuros", Repeat("\x80", 4000), Repeat("\xE2\x82\xAC", 4000)},
        ConversionCase{"ByteFF", "a\xFF", ""}, ConversionCase{"LeadByteAtEnd", "ab\xD6", ""},
        ConversionCase{"TrailBelow40", "\x81\x30", ""}, ConversionCase{"Trail7F", "\x81\x7F", ""},
        // glibc rejects the user-defined areas and a few vendor additions.
        ConversionCase{"UserDefinedAreaAA", "\xAA\xA1", ""},
        ConversionCase{"UserDefinedAreaF8", "\xF8\xA1", ""},
        ConversionCase{"UserDefinedAreaA1", "\xA1\x40", ""}, ConversionCase{"A2E3", "\xA2\xE3", ""},
        ConversionCase{"FE50", "\xFE\x50", ""},
        ConversionCase{"ZeroBytesConvertToo", "a\0b"s, "a\0b"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GbkRoundTrip, EveryValidGbkCharacterSurvivesBothWays) {
  std::string all;
  int accepted = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string c{static_cast<char>(lead), static_cast<char>(trail)};
      if (!IsValidGbk(c)) continue;
      ++accepted;
      all += c;
      all += 'x';
    }
  }
  // glibc's GBK table: 21791 two-byte characters.
  EXPECT_GT(accepted, 21000);
  const Bytes utf8 = GbkTextToUtf8(all);
  ASSERT_FALSE(utf8.empty());
  EXPECT_EQ(Utf8ToGbkText(utf8), all);
}

// 0x80 alone is the euro sign to GBK, and comes back as its reference.
TEST(GbkRoundTrip, Byte80ComesBackAsReference) {
  EXPECT_EQ(Utf8ToGbkText(GbkTextToUtf8("a\x80"
                                        "b")),
            "a&#8364;b");
}

std::string Utf8Of(char32_t c) {
  std::string utf8;
  if (c < 0x80) {
    utf8 += static_cast<char>(c);
    return utf8;
  }
  if (c < 0x800) {
    utf8 += static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    utf8 += static_cast<char>(0xE0 | (c >> 12));
    utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (c >> 18));
    utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  utf8 += static_cast<char>(0x80 | (c & 0x3F));
  return utf8;
}

// Every code point beyond ASCII, sixteen at a time: each comes out as its
// reference or as one two-byte character our texts can walk (lead byte
// 0x81-0xFE, trail byte 0x40-0xFE but 0x7F), never as a lone byte at or
// above 0x80. glibc drops the tag characters U+E0000-U+E007F, which are
// invisible.
TEST(Utf8ToGbkTable, NoCodePointBecomesASingleHighByte) {
  TextConverter converter;
  int twoByte = 0;
  constexpr char32_t kLast = 0x10FFFF;
  for (char32_t from = 0x80; from <= kLast; from += 16) {
    // After "a", so that U+FEFF is not a byte-order mark at the start.
    std::string utf8 = "a";
    for (char32_t c = from; c < from + 16 && c <= kLast; ++c) {
      if (c < 0xD800 || c > 0xDFFF) utf8 += Utf8Of(c);
    }
    const Text gbk = converter.Utf8ToGbkText(utf8);
    ASSERT_EQ(gbk.substr(0, 1), "a");
    std::size_t at = 1;
    for (char32_t c = from; c < from + 16 && c <= kLast; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::string reference = "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
      if (gbk.compare(at, reference.size(), reference) == 0) {
        at += reference.size();
        continue;
      }
      if (c >= 0xE0000 && c <= 0xE007F) continue;
      ASSERT_LT(at, gbk.size()) << "U+" << std::hex << static_cast<std::uint32_t>(c);
      const auto lead = static_cast<unsigned char>(gbk[at]);
      const auto trail = at + 1 < gbk.size() ? static_cast<unsigned char>(gbk[at + 1]) : 0;
      ASSERT_TRUE(lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F)
          << "U+" << std::hex << static_cast<std::uint32_t>(c);
      at += 2;
      ++twoByte;
    }
    ASSERT_EQ(at, gbk.size()) << "block from U+" << std::hex << static_cast<std::uint32_t>(from);
  }
  EXPECT_GT(twoByte, 21000);
}

TEST(GbkRoundTrip, ZeroByteCutsTheWayBack) {
  EXPECT_EQ(Utf8ToGbkText(GbkTextToUtf8("a\0b"s)), "a");
}

struct DecodeCase {
  const char* name;
  std::string charset;
  std::string body;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
  return os << c.name;
}

class DecodeBodyTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBodyTest, FollowsTheSetting) {
  EXPECT_EQ(DecodeBody(GetParam().body, GetParam().charset), GetParam().expected);
}

const std::string kGbk = "\xD6\xD0\xCE\xC4";
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeBodyTest,
    ::testing::Values(DecodeCase{"Gb2312TakesBytesAsTheyAre", "gb2312", kGbk, kGbk},
                      DecodeCase{"Gb2312DoesNotValidate", "gb2312", "a\xFF", "a\xFF"},
                      DecodeCase{"Gb2312CutsAtZero", "gb2312", "ab\0cd"s, "ab"},
                      DecodeCase{"Gb2312EmptyBody", "gb2312", "", ""},
                      DecodeCase{"Utf8Converts", "utf-8", kUtf8, kGbk},
                      DecodeCase{"Utf8SettingWithGbkPage", "utf-8", kGbk, ""},
                      DecodeCase{"CapitalsMeanUtf8", "GB2312", kUtf8, kGbk},
                      DecodeCase{"CapitalsWithGbkPage", "GB2312", kGbk, ""},
                      DecodeCase{"EmptySettingMeansUtf8", "", kUtf8, kGbk},
                      DecodeCase{"TrailingBlankMeansUtf8", "gb2312 ", kUtf8, kGbk},
                      DecodeCase{"OtherSettingMeansUtf8", "gbk", kUtf8, kGbk}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xl
