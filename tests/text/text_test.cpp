// Text operations on GBK bytes: tables of edge cases, trail-byte traps, and a
// check of the fast scans against a plain character-by-character model.
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "text_model.hpp"

namespace xl {
namespace {

// Two-byte characters whose trail byte is an ASCII character.
const std::string kTrailA = "\x81\x41";          // trail 'A'
const std::string kTrailLowA = "\x81\x61";       // trail 'a'
const std::string kTrailBackslash = "\x81\x5C";  // trail '\'
const std::string kTrailBar = "\x81\x7C";        // trail '|'
const std::string kZhong = "\xD6\xD0";           // a common character
const std::string kWen = "\xCE\xC4";
const std::string kFullSpace = "\xA1\xA1";

struct FindCase {
  std::string text, sought;
  int start;
  bool ignoreCase;
  int expected;
};

TEST(TextFind, Table) {
  const FindCase cases[] = {
      {"abc", "", 3, false, 1},
      {"abc", "", 4, false, -1},
      {"", "", 1, false, -1},
      {"abc", "b", 0, false, 2},
      {"abc", "b", -5, false, 2},
      {"abc", "b", 4, false, -1},
      {"abc", "c", 3, false, 3},
      {"abc", "bc", 2, false, 2},
      {"abc", "abcd", 1, false, -1},
      {"abab", "ab", 2, false, 3},
      {"ABC", "b", 1, false, -1},
      {"xAbC", "abc", 1, true, 2},
      {"x-Y", "-y", 1, true, 2},
      // Trail bytes are never a match start.
      {kTrailA, "A", 1, false, -1},
      {kTrailA + "A", "A", 1, false, 3},
      {kTrailA + kTrailLowA + "a", "a", 1, true, 5},
      {kTrailLowA + "A", "a", 1, true, 3},
      {kTrailLowA + kTrailA + "xA", "A", 1, true, 6},
      {kTrailBackslash + "\\", "\\", 1, false, 3},
      // Ignoring case never folds a trail byte: 81 61 and 81 41 are two
      // different characters, while a one-byte letter beside them still folds.
      {kTrailLowA, kTrailA, 1, true, -1},
      {kTrailLowA + kTrailA, kTrailA, 1, true, 3},
      {kTrailLowA + "b" + kTrailA + "B", kTrailA + "b", 1, true, 4},
      {"x" + kTrailA + "b", kTrailLowA + "B", 1, true, -1},
      // The middle two bytes of two characters look like a third one.
      {kZhong + kWen, "\xD0\xCE", 1, false, -1},
      {kZhong + kWen + "\xD0\xCE", "\xD0\xCE", 1, false, 5},
      {"a" + kZhong + kWen, kWen, 1, false, 4},
      // The start is taken as a character start, even inside a character.
      {kTrailA, "A", 2, false, 2},
      // A lone lead byte at the end is a character of its own.
      {"a\x81", "\x81", 1, false, 2},
      {"ab" + kFullSpace + kFullSpace, "\xA1\xA1", 1, false, 3},
      {"ab\xB0\xA1\xB0\xA1", "\xA1\xB0", 1, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "find '" << c.sought << "' in '" << c.text << "' from "
                                    << c.start << (c.ignoreCase ? " icase" : ""));
    EXPECT_EQ(Find(c.text, c.sought, c.start, c.ignoreCase), c.expected);
  }
}

TEST(TextCut, LeftRightMid) {
  EXPECT_EQ(Left("abc", 0), "");
  EXPECT_EQ(Left("abc", -1), "");
  EXPECT_EQ(Left("abc", 2), "ab");
  EXPECT_EQ(Left("abc", 9), "abc");
  EXPECT_EQ(Right("abc", 0), "");
  EXPECT_EQ(Right("abc", 2), "bc");
  EXPECT_EQ(Right("abc", 9), "abc");
  struct {
    int start, n;
    std::string expected;
  } mids[] = {{3, 5, "c"}, {4, 1, ""},  {0, 2, ""},    {-1, 2, ""},
              {1, 0, ""},  {2, -1, ""}, {1, 3, "abc"}, {2, 1, "b"}};
  for (const auto& m : mids) {
    SCOPED_TRACE(testing::Message() << "mid from " << m.start << " for " << m.n);
    EXPECT_EQ(Mid("abc", m.start, m.n), m.expected);
  }
  // Plain byte positions: a character may be cut in half.
  EXPECT_EQ(Left(kZhong + kWen, 3), kZhong + "\xCE");
  EXPECT_EQ(Mid(kZhong, 2, 1), "\xD0");
}

TEST(TextReplaceAt, Table) {
  struct {
    std::string text;
    int start, n;
    const char* newText;  // nullptr: no new text given
    std::string expected;
  } cases[] = {
      {"abcdef", 1, 12, nullptr, ""}, {"abc", 2, 0, "X", "aXbc"},    {"abc", 9, 0, "X", "abcX"},
      {"abc", 2, 1, "", "ac"},        {"abc", 2, 1, nullptr, "ac"},  {"abc", 0, 1, "X", "Xbc"},
      {"abc", -3, 0, "X", "Xabc"},    {"abc", 2, -4, "XY", "aXYbc"}, {"abc", 3, 5, "XY", "abXY"},
      {"", 1, 1, "X", "X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "replace at " << c.text << " " << c.start << " " << c.n);
    EXPECT_EQ(
        c.newText ? ReplaceAt(c.text, c.start, c.n, c.newText) : ReplaceAt(c.text, c.start, c.n),
        c.expected);
  }
}

struct ReplaceAllCase {
  std::string text, oldText, newText;
  int start, count;
  bool caseSensitive;
  std::string expected;
};

TEST(TextReplaceAll, Table) {
  const ReplaceAllCase cases[] = {
      {"a--->b--->c", "--->", "|", 1, -1, true, "a|b|c"},
      {"a--->b--->c", "", "|", 1, -1, true, "a--->b--->c"},
      {"", "a", "b", 1, -1, true, ""},
      {"abc", "b", "x", 4, -1, true, "abc"},
      {"abc", "b", "x", 1, 0, true, "abc"},
      {"a--->b--->c", "--->", "|", 1, 1, true, "a|b--->c"},
      {"a--->b--->c", "--->", "|", 3, -1, true, "a--->b|c"},
      {"a--->b--->c", "--->", "|", -7, -1, true, "a|b|c"},
      {"aXbxc", "x", "-", 1, -1, true, "aXb-c"},
      {"aXbxc", "x", "-", 1, -1, false, "a-b-c"},
      {"aaaa", "aa", "a", 1, -1, true, "aa"},
      {"abcab", "ab", "", 1, -1, true, "c"},
      {"xyzab", "abc", "-", 1, -1, true, "xyzab"},
      {kTrailA + "A", "A", "B", 1, -1, true, kTrailA + "B"},
      {kTrailLowA + "a", "A", "B", 1, -1, false, kTrailLowA + "B"},
      {kTrailLowA + "x" + kTrailA + "X", kTrailA + "x", "-", 1, -1, false, kTrailLowA + "x-"},
      {kTrailBackslash + "\\x\\", "\\", "/", 1, -1, true, kTrailBackslash + "/x/"},
      {kZhong + kWen + "\xD0\xCE", "\xD0\xCE", "!", 1, -1, true, kZhong + kWen + "!"},
      // After a replacement the scan goes on right after the old text, taking
      // that byte as a character start: here A1 B0 is then one character.
      {"\xB0\xA1\xB0\xA1", "\xB0", "-", 1, -1, true, "-\xA1\xB0\xA1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "replace '" << c.oldText << "' in '" << c.text << "' from "
                                    << c.start << " count " << c.count);
    EXPECT_EQ(ReplaceAll(c.text, c.oldText, c.newText, c.start, c.count, c.caseSensitive),
              c.expected);
  }
}

// Split scans with the widest vectors the CPU has; each of its levels runs
// here on the same cases, so a fault in one shows even on a CPU that would
// never pick it.
using detail::SplitLevel;

class SplitAtLevel : public testing::TestWithParam<SplitLevel> {
 protected:
  void SetUp() override {
    if (GetParam() > detail::BestSplitLevel()) GTEST_SKIP() << "not on this CPU";
  }
  TextList SplitHere(std::string_view text, std::string_view delimiter, int most = -1) {
    return detail::SplitWithLevel(text, delimiter, most, GetParam());
  }
};

TEST_P(SplitAtLevel, Table) {
  const struct {
    std::string text, delimiter;
    int most;
    TextList expected;
  } cases[] = {
      {"a\r\n\r\nb\r\n", "\r\n", -1, {"a", "", "b"}},
      {"", "\r\n", -1, {}},
      {"\r\n", "\r\n", -1, {""}},
      {"a,b,c", ",", -1, {"a", "b", "c"}},
      {"a,b,c", ",", 2, {"a", "b"}},
      {"a,b,c", ",", 0, {}},
      {"a,b,c", ",", 5, {"a", "b", "c"}},
      {"a,b,c", "", -1, {"a,b,c"}},
      {",a", ",", -1, {"", "a"}},
      {"a,,b,", ",", -1, {"a", "", "b"}},
      {"abc", "x", -1, {"abc"}},
      {kTrailBar + "|x", "|", -1, {kTrailBar, "x"}},
      {"a" + kTrailBar + "b", "|", -1, {"a" + kTrailBar + "b"}},
      {"a,b,c", ",", 1, {"a"}},
      {",,", ",", -1, {"", ""}},
      {"\r\n\r\na", "\r\n", 1, {""}},
      // Trail bytes that look like the delimiter: "\\" and "@" can be trail
      // bytes; CR LF after a lone lead byte is that character's trail and the
      // next byte.
      {kTrailBackslash + "\\x", "\\", -1, {kTrailBackslash, "x"}},
      {"\x81@@", "@", -1, {"\x81@"}},
      {"a\x81\r\nb\r\n", "\r\n", -1, {"a\x81\r\nb"}},
      {"\x81\x81@@", "@", -1, {"\x81\x81", ""}},
      {"\x81@\x81@\x81", "\x81@", -1, {"", "", "\x81"}},
      // A one-byte delimiter at or above 0x80, or one that is a byte and
      // half a character: after a match a character starts, whatever the
      // bytes say.
      {"a\xB0\xB0\xB0"
       "b",
       "\xB0",
       -1,
       {"a", "", "", "b"}},
      {"a\x81\x81@b", "a\x81", -1, {"", "\x81@b"}},
      {"x,,,y,,", ",,", -1, {"x", ",y"}},
      {kZhong + "\r\n" + kWen, "\r\n", -1, {kZhong, kWen}},
      // A two-byte delimiter is found at character starts only.
      {"\x81" + kZhong + "a" + kZhong + "b",
       kZhong,
       -1,
       {"\x81\xD6\xD0"
        "a",
        "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "split '" << c.text << "' by '" << c.delimiter << "'");
    EXPECT_EQ(SplitHere(c.text, c.delimiter, c.most), c.expected);
  }
}

TEST(TextSplit, CommaByDefault) {
  EXPECT_EQ(Split("x,y"), (TextList{"x", "y"}));
}

TEST(TextWidth, FullAndHalf) {
  struct {
    std::string half, full;
  } pairs[] = {
      {"a b", "\xA3\xE1\xA1\xA1\xA3\xE2"}, {"!}", "\xA3\xA1\xA3\xFD"}, {"~", "\xA1\xAB"},
      {"\t\r\n\x7F", "\t\r\n\x7F"},        {kZhong, kZhong},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.half);
    EXPECT_EQ(ToFullWidth(p.half), p.full);
    EXPECT_EQ(ToHalfWidth(p.full), p.half);
  }
  EXPECT_EQ(ToHalfWidth("a\xA3\xAC"
                        "b"),
            "a,b");  // full-width comma already in the text
  EXPECT_EQ(ToHalfWidth("\xA1\xEE\xA1\xEF"), "**");
  EXPECT_EQ(ToHalfWidth("\xA3\xFE"), "~");
  EXPECT_EQ(ToHalfWidth("\xA3\xA0\xA1\xA2"), "\xA3\xA0\xA1\xA2");
  // "\xA3" here is a trail byte, and the lone lead at the end stays.
  EXPECT_EQ(ToHalfWidth("\x81\xA3\xA1"), "\x81\xA3\xA1");
  EXPECT_EQ(ToFullWidth(kTrailA + "A"), kTrailA + "\xA3\xC1");
  EXPECT_EQ(ToFullWidth("\x81"), "\x81");
}

TEST(TextCase, UpperLowerRemoveSpaces) {
  EXPECT_EQ(Upper("ab" + kTrailLowA + "z1"), "AB" + kTrailLowA + "Z1");
  EXPECT_EQ(Lower("AB" + kTrailA + "Z"), "ab" + kTrailA + "z");
  EXPECT_EQ(RemoveSpaces(kZhong + " " + kFullSpace + kWen + "\t\r\n " + kFullSpace),
            kZhong + kWen + "\t\r\n");
  // A1 A1 across two characters is not a full-width space.
  EXPECT_EQ(RemoveSpaces("\xB0\xA1\xA1\xB0"), "\xB0\xA1\xA1\xB0");
  EXPECT_EQ(RemoveSpaces("a \x81"), "a\x81");
}

TEST(TextNumbers, ToInteger) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct {
    std::string text;
    std::int64_t expected;
  } cases[] = {
      {"\xA3\xB1\xA3\xB2"
       "ab",
       12},
      {"", 0},
      {" -7", -7},
      {kFullSpace + "\xA3\xAD"
                    "7",
       -7},  // full-width blank and minus
      {"\t+42x", 42},
      {"12.9", 12},
      {"abc", 0},
      {"- 5", 0},
      {"--5", 0},
      {"2147483648", 2147483648LL},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999999", kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToInteger(c.text), c.expected);
  }
}

TEST(TextNumbers, ToNumber) {
  struct {
    std::string text;
    double expected;
  } cases[] = {
      {"1.5", 1.5},        {" -2.5e2x", -250}, {"1e", 1},        {"1e+", 1},
      {".5", 0.5},         {"5.", 5},          {"abc", 0},       {"", 0},
      {"1E-2", 0.01},      {"1e+3", 1000},     {"0x10", 0},      {"inf", 0},
      {"\xA3\xB1.5", 1.5}, {"+.", 0},          {"3.25.7", 3.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(ToNumber(c.text), c.expected);
  }
}

TEST(TextBasics, SmallOperations) {
  EXPECT_EQ(TextLength(kZhong + "a"), 3);
  EXPECT_EQ(Join({"a", "", kZhong, std::string_view(), "b"}), "a" + kZhong + "b");
  EXPECT_EQ(Join({}), "");
  EXPECT_LT(Compare("a", "b"), 0);
  EXPECT_GT(Compare("ab", "a"), 0);
  EXPECT_GT(Compare("\x80", "a"), 0);  // unsigned bytes
  EXPECT_EQ(Compare("", ""), 0);
  EXPECT_LT(Compare("A", "a"), 0);
  EXPECT_EQ(BlankText(0), "");
  EXPECT_EQ(BlankText(3), "   ");
  EXPECT_EQ(Char(0), "");
  EXPECT_EQ(Char(65), "A");
  EXPECT_EQ(Char(0xB0), "\xB0");
  EXPECT_EQ(IntegerToText(-12), "-12");
  EXPECT_EQ(IntegerToText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(BytesToText(std::string("a\0b", 3)), "a");
  EXPECT_EQ(BytesToText("ab"), "ab");
  EXPECT_EQ(TextToBytes("ab"), "ab");
  EXPECT_EQ(BlankBytes(3), std::string(3, '\0'));
  EXPECT_EQ(BlankBytes(-1), "");
  EXPECT_EQ(BytesLeft("abc", -1), "");
  EXPECT_EQ(BytesLeft("abc", 0), "");
  EXPECT_EQ(BytesLeft(std::string("a\0c", 3), 2), std::string("a\0", 2));
  EXPECT_EQ(BytesLeft("abc", 5), "abc");
  EXPECT_EQ(BytesLength(std::string("\0\0", 2)), 2);
}

// ---- the fast scans against a plain model that steps character by character ----

using model::Members;
using model::ModelFind;
using model::ModelReplaceAll;
using model::ModelSplit;

TEST(TextScans, AgreeWithCharacterModel) {
  // A small alphabet full of lead bytes and ASCII look-alike trail bytes.
  const char alphabet[] = {'a', 'A', 'b', '\\', '\x81', '\x41', '\x61', '\xB0', '\xA1', ' '};
  std::mt19937 rng(12345);
  auto randomText = [&](size_t most) {
    std::string s(rng() % (most + 1), ' ');
    for (char& c : s) c = alphabet[rng() % sizeof alphabet];
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomText(70);
    const std::string sought = randomText(3);
    const int start = int(rng() % 8) - 2;
    const bool fold = rng() % 2 == 0;
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_EQ(Find(text, sought, start, fold), ModelFind(text, sought, start, fold));
    const int count = int(rng() % 4) - 1;
    ASSERT_EQ(ReplaceAll(text, sought, "<>", start, count, !fold),
              ModelReplaceAll(text, sought, "<>", start, count, fold));
    if (!sought.empty()) {
      ASSERT_EQ(Members(Split(text, sought)), ModelSplit(text, sought));
    }
  }
}

// Split scans 64 bytes at a time and carries the pairing of high bytes from
// one chunk to the next: a delimiter right after runs of high bytes of every
// length, placed at every offset around the first chunk boundaries.
TEST_P(SplitAtLevel, DelimitersAfterHighRunsAcrossChunks) {
  for (const std::string& delimiter :
       {std::string("\r\n"), std::string("|"), std::string("\x81@"), kZhong}) {
    for (size_t lead = 0; lead < 140; ++lead) {
      for (size_t run : {1, 2, 3, 64, 65}) {
        std::string text(lead, 'a');
        text.append(run, '\xB0');
        text += delimiter + "b" + delimiter;
        text.append(lead % 70, '\xA1');
        SCOPED_TRACE(testing::Message() << "lead " << lead << ", run " << run);
        ASSERT_EQ(Members(SplitHere(text, delimiter)), ModelSplit(text, delimiter));
      }
    }
  }
}

// The room for members is guessed from the text's length: far more members
// than guessed, and far fewer, in texts of a few hundred kilobytes.
TEST_P(SplitAtLevel, MembersFarFromTheGuess) {
  const std::string dense(300000, '|');
  const TextList many = SplitHere(dense, "|");
  ASSERT_EQ(many.size(), dense.size());
  EXPECT_EQ(many.front(), "");
  EXPECT_EQ(many.back(), "");
  std::string sparse(300000, 'a');
  sparse.replace(150000, 2, "\r\n");
  EXPECT_EQ(Members(SplitHere(sparse, "\r\n")), ModelSplit(sparse, "\r\n"));
}

// Long random texts (many chunks, lines of every length, lead bytes right
// before the delimiter, runs full of candidates) must give the model's
// members exactly.
TEST_P(SplitAtLevel, LongRandomTextsAgreeWithCharacterModel) {
  const char alphabet[] = {'a', '|', '\\', '@', ',', '\r', '\n', '\x81', '\xB0', '\xA1', ' '};
  const std::string delimiters[] = {"\r\n",     "\n",    "|",    "\\",       "@",
                                    ",",        "a",     kZhong, "\r\n\r\n", "--->",
                                    "\xB0\xA1", "\x81@", ",,",   "\xB0",     "\r\x81"};
  std::mt19937 rng(2024);
  for (int round = 0; round < 400; ++round) {
    std::string text(rng() % 9000, ' ');
    // Runs of one byte now and then, so some chunks are full of candidates.
    for (size_t i = 0; i < text.size(); ++i) {
      text[i] = rng() % 50 == 0 && i > 0 ? text[i - 1] : alphabet[rng() % sizeof alphabet];
    }
    const std::string& delimiter = delimiters[rng() % std::size(delimiters)];
    for (int most : {-1, 0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", most " << most);
      ASSERT_EQ(Members(SplitHere(text, delimiter, most)), ModelSplit(text, delimiter, most));
    }
  }
}

// Short texts end inside the first chunk: every length up to a few chunks.
TEST_P(SplitAtLevel, ShortRandomTextsAgreeWithCharacterModel) {
  const char alphabet[] = {'a', '\r', '\n', '\x81', '\xB0', '@', '|'};
  const std::string delimiters[] = {"\r\n", "|", "\x81@", "\r"};
  std::mt19937 rng(77);
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 260, ' ');
    for (char& c : text) c = alphabet[rng() % sizeof alphabet];
    const std::string& delimiter = delimiters[rng() % std::size(delimiters)];
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_EQ(Members(SplitHere(text, delimiter)), ModelSplit(text, delimiter));
  }
}

std::string LevelName(const testing::TestParamInfo<SplitLevel>& info) {
  const char* const names[] = {"Portable", "Sse2", "Avx2", "Avx512"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Levels, SplitAtLevel,
                         testing::Values(SplitLevel::Portable, SplitLevel::Sse2, SplitLevel::Avx2,
                                         SplitLevel::Avx512),
                         LevelName);

TEST(TextListTest, CopiesAreIndependentValues) {
  const std::string text = "one\r\ntwo\r\n\r\nthree";
  TextList list = Split(text, "\r\n");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list.front(), "one");
  EXPECT_EQ(list.back(), "three");
  const TextList copy = list;
  list.push_back("four");
  list = TextList{"x"};
  EXPECT_EQ(copy, (TextList{"one", "two", "", "three"}));
  EXPECT_NE(copy, (TextList{"one", "two", "", "thre"}));
  EXPECT_EQ(list, (TextList{"x"}));
  TextList built;
  for (std::string_view member : copy) built.push_back(member);
  EXPECT_EQ(built, copy);
  EXPECT_EQ(Text(built[3]), "three");
}

// A list from Split keeps its members inside a copy of the text; members
// added afterwards must still read back whole, in copies too.
TEST(TextListTest, AddingToSplitLists) {
  const struct {
    std::string text, delimiter;
    int most;
  } cases[] = {
      {"one\r\ntwo", "\r\n", -1},                           // ends inside a member
      {"one\r\ntwo\r\n", "\r\n", -1},                       // ends with the delimiter
      {"\r\n", "\r\n", -1},           {"a,b,c,d", ",", 2},  // the rest of the text dropped
      {"a--->b", "--->", -1},         {"abc", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TextList list = Split(c.text, c.delimiter, c.most);
    std::vector<std::string> expected = ModelSplit(c.text, c.delimiter, c.most);
    for (const char* more : {"x", "",
                             "yz"
                             "\xD6\xD0"}) {
      list.push_back(more);
      expected.push_back(more);
      ASSERT_EQ(Members(list), expected);
    }
    const TextList copy = list;
    list.push_back("after the copy");
    EXPECT_EQ(Members(copy), expected);
  }
}

TEST(TextListTest, MovedFromListIsEmptyAndUsable) {
  TextList list = Split("a,b,c");
  TextList moved = std::move(list);
  EXPECT_EQ(moved, (TextList{"a", "b", "c"}));
  EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
  list.push_back("d");
  EXPECT_EQ(list, (TextList{"d"}));
  list = std::move(moved);
  EXPECT_EQ(list, (TextList{"a", "b", "c"}));
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(TextScans, ManyNearMissesStillFindEveryMatch) {
  // Every position starts like the sought text and ends like it, but the
  // middle differs: the scan must still find exactly the real matches.
  std::string text(50000, 'a');
  text.replace(30000, 3, "aXa");
  text += "aXa" + kTrailA + "aXa";
  for (bool fold : {false, true}) {
    SCOPED_TRACE(fold);
    EXPECT_EQ(Find(text, "aXa", 1, fold), 30001);
    EXPECT_EQ(Find(text, "axa", 30002, fold), fold ? 50001 : -1);
    EXPECT_EQ(ReplaceAll(text, "aXa", "-", 1, -1, !fold),
              ModelReplaceAll(text, "aXa", "-", 1, -1, fold));
    EXPECT_EQ(Members(Split(text, "aXa")), ModelSplit(text, "aXa"));  // three members
  }
}

}  // namespace
}  // namespace xl
