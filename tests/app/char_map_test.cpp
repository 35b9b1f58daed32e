// The character map behind the log views' accessible text against a plain
// count, through growth and edits, with marks a few bytes apart so that every
// step and edit crosses them; and the text a screen reader gets.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/log_access.hpp"

namespace xl::testing {
namespace {

// Character starts by a plain scan, then the text's end.
std::vector<std::size_t> CharStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i += GbkCharWidth(text, i)) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

void ExpectMatches(CharMap& map, const std::string& text) {
  const std::vector<std::size_t> starts = CharStarts(text);
  ASSERT_EQ(map.CharCount(text), starts.size() - 1);
  for (std::size_t ch = 0; ch < starts.size(); ++ch) {
    ASSERT_EQ(map.ByteOf(text, ch), starts[ch]) << "char " << ch;
  }
  EXPECT_EQ(map.ByteOf(text, starts.size() + 5), text.size());
  std::size_t ch = 0;
  for (std::size_t pos = 0; pos <= text.size(); ++pos) {
    while (ch + 1 < starts.size() && starts[ch + 1] <= pos) ++ch;
    ASSERT_EQ(map.CharOf(text, pos), ch) << "pos " << pos;  // within a character: its start
  }
}

TEST(GbkCharWidthTest, LeadAndTrailAreOneCharacterEverythingElseOneByte) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> widths;  // of each character, in order
  };
  const std::vector<Case> cases = {
      {"ascii", "ab", {1, 1}},
      {"chinese", "中文", {2, 2}},
      {"lineBreak", "\r\n", {1, 1}},
      {"leadAtTheEnd", std::string("a\xD6"), {1, 1}},
      {"leadBeforeALineBreak", std::string("\xD6\r\n"), {1, 1, 1}},
      {"trailOutOfRange", std::string("\xD6\x7F"), {1, 1}},
      {"zeroByte", std::string("\0\xD6\xD0", 3), {1, 2}},
      {"notALead", std::string("\x80\xFF"), {1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> widths;
    for (std::size_t i = 0; i < c.text.size(); i += widths.back()) {
      widths.push_back(GbkCharWidth(c.text, i));
    }
    EXPECT_EQ(widths, c.widths) << c.name;
  }
}

TEST(CharMapTest, FollowsAppendsAndEdits) {
  std::mt19937 random(11);
  const std::vector<std::string> pieces = {"开始采集  1\r\n",   "a",        "\r\n",
                                           std::string("\xD6"), "长的一行", std::string("x\0y", 3)};
  for (const std::size_t step : {1, 3, 7}) {
    std::string text;
    CharMap map(GbkCharWidth, step);
    for (int round = 0; round < 300; ++round) {
      const std::string& piece = pieces[random() % pieces.size()];
      if (round % 3 != 0 || text.empty()) {
        const std::size_t old = text.size();
        text += piece;
        // As the view tells it: a lead byte at the old end may have got its trail.
        map.ChangedFrom(old > 0 ? old - 1 : 0);
      } else {
        const std::size_t pos = random() % (text.size() + 1);
        const std::size_t erased = std::min<std::size_t>(random() % 6, text.size() - pos);
        text.replace(pos, erased, random() % 2 ? piece : "");
        map.ChangedFrom(pos);
      }
      // Asked at random moments only, so that the map also grows lazily.
      if (random() % 4 == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectMatches(map, text)) << "step " << step << " round " << round;
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectMatches(map, text)) << "step " << step;
  }
}

std::string U8(const char8_t* text) {
  return reinterpret_cast<const char*>(text);
}

TEST(ReadableUtf8Test, AsTheViewDrawsItWithLineBreaksKept) {
  struct Case {
    const char* name;
    std::string gbk;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"chineseAndLineBreaks", "采集\r\n完成\t!", U8(u8"采集\r\n完成\t!")},
      {"zeroAndControlBytes", std::string("a\0b\x01", 4), "a b "},
      {"aLoneLeadByteIsLatin1", std::string("\xD6"), U8(u8"Ö")},
      {"aHighControlByteIsABlank", std::string("\x80"), " "},
      {"unknownPairIsTheReplacementCharacter", std::string("\xA2\xA0"), U8(u8"\uFFFD")},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadableUtf8(c.gbk), c.utf8) << c.name;
}

}  // namespace
}  // namespace xl::testing
