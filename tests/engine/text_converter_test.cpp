// TextConverter: the run's conversions on descriptors kept open give the same
// bytes as the one-shot functions, whatever the text before left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/encoding.hpp"

namespace xl {
namespace {

// In the order a run may meet them: a failure in the middle must not leak
// into the next conversion on the same descriptor.
const std::vector<std::string> kUtf8Inputs = {
    "\xE6\x98\x9F\xE6\xBE\x9C\xE9\x87\x87\xE9\x9B\x86",  // CJK
    "plain ascii",                                       // seven-bit: no iconv at all
    std::string("ab\0cd", 5),                            // cut at the zero byte
    "\xE6\x98",                                          // cut-off sequence: invalid, empty
    "\xE6\x98\x9F",                                      // right after the failure
    "a\xF0\x9F\x98\x80"
    "b",                                       // no GBK form: numeric reference
    "\xFF\xFE",                                // invalid
    "",                                        // empty
    "\xE2\x82\xAC \xC2\xB7 \xE3\x80\x80 end",  // euro, middle dot, full-width blank
};

const std::vector<std::string> kGbkInputs = {
    "\xD0\xC7\xC0\xBD",      // two characters
    std::string("a\0b", 3),  // zero bytes kept
    "\xD0",                  // lone lead byte: invalid
    "\xC0\xBD",              // right after the failure
    "\x80",                  // euro sign
    "\xFF",                  // invalid
    "",
    "ascii only\r\n",
    "\xD0\xC7\x80 \xC0\xBD",  // the euro sign after a character
    "\xD0\xC7\xA1\x7F",       // 0x7F is no trail byte
    "\xD0\xC7\xD0",           // a lead byte at the end
    "\xD0\xC7\xAA\xA1",       // user-defined area: rejected
    std::string("ab\xD0\xC7\0\xC0\xBD\r\n", 9),
};

TEST(TextConverter, MatchesOneShotConversionsInAnyOrder) {
  TextConverter converter;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& utf8 : kUtf8Inputs) {
      SCOPED_TRACE(testing::PrintToString(utf8));
      EXPECT_EQ(converter.Utf8ToGbkText(utf8), Utf8ToGbkText(utf8));
      EXPECT_EQ(converter.DecodeBody(utf8, "utf-8"), DecodeBody(utf8, "utf-8"));
      EXPECT_EQ(converter.DecodeBody(utf8, "gb2312"), DecodeBody(utf8, "gb2312"));
    }
    for (const std::string& gbk : kGbkInputs) {
      SCOPED_TRACE(testing::PrintToString(gbk));
      EXPECT_EQ(converter.GbkTextToUtf8(gbk), GbkTextToUtf8(gbk));
    }
  }
}

// Every two-byte sequence, between other characters and met a second time
// (then from what the converter learnt the first time), converts as the
// one-shot function converts it.
TEST(TextConverter, EveryPairAsTheOneShotConversion) {
  TextConverter converter;
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0x00; trail <= 0xFF; ++trail) {
      const std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::string text = "a" + pair + "\xD0\xC7" + pair + "\r\n";
      ASSERT_EQ(converter.GbkTextToUtf8(text), GbkTextToUtf8(text)) << lead << " " << trail;
    }
  }
}

// Runs of one-byte characters of every length up to two words and more,
// between characters, at the end, and before a lead byte at the end, an
// invalid pair or a zero byte, each at every offset the text may start at.
TEST(TextConverter, OneByteRunsOfAnyLengthAsTheOneShotConversion) {
  TextConverter converter;
  for (const std::string ending : {"", "\xD0\xC7", "\xD0", "\xD0\xC7\xAA\xA1", "\x80z"}) {
    for (std::size_t run = 0; run <= 17; ++run) {
      for (std::size_t offset = 0; offset < 3; ++offset) {
        const std::string text = std::string(offset, 'x') + "\xC0\xBD" + std::string(run, '<') +
                                 "\xD0\xC7" + std::string(run, '\0') + ending;
        ASSERT_EQ(converter.GbkTextToUtf8(text), GbkTextToUtf8(text))
            << testing::PrintToString(text);
      }
    }
  }
}

TEST(TextConverter, KnownResults) {
  TextConverter converter;
  EXPECT_EQ(converter.Utf8ToGbkText("\xE6\x98\x9F\xE6\xBE\x9C"), "\xD0\xC7\xC0\xBD");
  EXPECT_EQ(converter.Utf8ToGbkText(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(converter.Utf8ToGbkText("\xE6\x98"), "");
  EXPECT_EQ(converter.Utf8ToGbkText("a\xF0\x9F\x98\x80"
                                    "b"),
            "a&#128512;b");
  EXPECT_EQ(converter.GbkTextToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(converter.GbkTextToUtf8("\xD0"), "");
  EXPECT_EQ(converter.GbkTextToUtf8("\xC0\xBD"), "\xE6\xBE\x9C");
}

}  // namespace
}  // namespace xl
