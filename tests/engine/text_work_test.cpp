// The engine's text work: address and tag cutting, custom text, keywords,
// form encoding and the wait between articles.
#include "engine/text_work.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/pumping_wait.hpp"
#include "store/task_store.hpp"
#include "text/encoding.hpp"
#include "text/host.hpp"
#include "text/paths.hpp"

namespace xl {
namespace {

// One table row serves both cut suites: expected is what the call must return whole. For
// ExtractAddresses that is every piece kept, each followed by "\r\n"; for CutBetween it is only
// the first piece.
struct CutCase {
  const char* name;
  std::string page, start, end, expected;
};

// GoogleTest finds this overload by argument lookup and prints a failing case by its name alone,
// not by its page bytes.
void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class ExtractAddressesTest : public testing::TestWithParam<CutCase> {};

TEST_P(ExtractAddressesTest, CutsEveryAddress) {
  const CutCase& c = GetParam();
  EXPECT_EQ(ExtractAddresses(c.page, c.start, c.end), c.expected);
}

// The cases fix the rules. A piece that already lies inside an earlier kept piece is dropped, so
// "a.html" goes after "ba.html". An empty piece is kept only when it comes first. An empty start
// or end text gives "". The end text may also open the next piece: in "<a<b<c" the trailing "c"
// has no end and is lost. The lambda names each test after its case, so names must stay unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Pages, ExtractAddressesTest,
    testing::Values(
        CutCase{"ThreeLinksInOrder",
                "<a href=\"/a/1.html\">一</a><a href=\"/a/2.html\">二</a><a href=\"/a/3.html\">",
                "href=\"", "\"", "/a/1.html\r\n/a/2.html\r\n/a/3.html\r\n"},
        CutCase{"RepeatKeptOnceAtFirstPlace", "[x][y][x][x][z]", "[", "]", "x\r\ny\r\nz\r\n"},
        CutCase{"PieceInsideEarlierOneDropped", "[ba.html][a.html][c.html]", "[", "]",
                "ba.html\r\nc.html\r\n"},
        CutCase{"EmptyFirstPieceKept", "[][a][]", "[", "]", "\r\na\r\n"},
        CutCase{"EmptyLaterPieceDropped", "[a][][b]", "[", "]", "a\r\nb\r\n"},
        CutCase{"UnterminatedLastPieceDropped", "[a][b][c", "[", "]", "a\r\nb\r\n"},
        CutCase{"StartTextMissing", "no links here", "href=\"", "\"", ""},
        CutCase{"EmptyStartText", "[a][b]", "", "]", ""},
        CutCase{"EmptyEndText", "[a][b]", "[", "", ""}, CutCase{"EmptyPage", "", "[", "]", ""},
        CutCase{"EndTextMayStartTheNext", "<a<b<c", "<", "<", "a\r\nb\r\n"},
        CutCase{"LineBreakInsidePiece", "[a\r\nb]", "[", "]", "a\r\nb\r\n"},
        // 0xB5 0x5B is one character whose trail byte is "[": never a start text.
        CutCase{"NeverMatchesAtTrailByte", "\xB5[x][y]", "[", "]", "y\r\n"},
        // A line break inside a marker matches the page's line break.
        CutCase{"CrLfMarkerOnLfPage", "<li>\n<a href=\"/1\">\n<li>\n<a href=\"/2\">",
                "<li>\r\n<a href=\"", "\"", "/1\r\n/2\r\n"},
        CutCase{"LfMarkerOnCrLfPage", "<li>\r\n<a href=\"/1\">\r\n<li>\r\n<a href=\"/2\">",
                "<li>\n<a href=\"", "\"", "/1\r\n/2\r\n"},
        CutCase{"CrLfEndMarkerOnLfPage", "[/1\n][/2\n]", "[", "\r\n]", "/1\r\n/2\r\n"},
        // A page holding "\r\n" anywhere is cut with CR LF markers as it stands:
        // its lone "\n" stay unmatched by them.
        CutCase{"CrLfPageKeepsItsLoneLineFeeds", "<2\r\n><1\n>", "<", "\r\n>", "2\r\n"},
        // The byte after a lead byte is part of its character, never a line break.
        CutCase{"TrailByteIsNoLineBreak", "<\xB5\n>/1]\n<\xB5\n>/2]", "<\xB5\r\n>", "]", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class CutBetweenTest : public testing::TestWithParam<CutCase> {};

TEST_P(CutBetweenTest, CutsFirstPiece) {
  const CutCase& c = GetParam();
  EXPECT_EQ(CutBetween(c.page, c.start, c.end), c.expected);
}

// Unlike ExtractAddresses, an empty start text here cuts from the page's first byte. A "\r\n" or
// "\n" inside a marker follows the page's own line breaks, unless page and markers both hold CR
// LF, where lone "\n" inside the piece stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Pages, CutBetweenTest,
    testing::Values(CutCase{"Between", "<h1>标题</h1>", "<h1>", "</h1>", "标题"},
                    CutCase{"FirstStartOnly", "<b>1</b><b>2</b>", "<b>", "</b>", "1"},
                    CutCase{"StartMissing", "<b>1</b>", "<i>", "</i>", ""},
                    CutCase{"EndMissing", "<b>1", "<b>", "</b>", ""},
                    CutCase{"EndOnlyBeforeStart", "</b><b>1", "<b>", "</b>", ""},
                    CutCase{"Adjacent", "<b></b>", "<b>", "</b>", ""},
                    CutCase{"EmptyEndText", "<b>1</b>", "<b>", "", ""},
                    CutCase{"EmptyStartCutsFromFirst", "abc</b>", "", "</b>", "abc"},
                    CutCase{"EmptyPage", "", "", "x", ""},
                    CutCase{"AcrossLines", "<p>一\r\n二</p>", "<p>", "</p>", "一\r\n二"},
                    CutCase{"CrLfMarkersOnLfPage", "<div>\n<p>正文</p>\n</div>", "<div>\r\n<p>",
                            "</p>\r\n</div>", "正文"},
                    CutCase{"LfMarkersOnCrLfPage", "<div>\r\n<p>正文</p>\r\n</div>", "<div>\n<p>",
                            "</p>\n</div>", "正文"},
                    CutCase{"CrLfMarkersOnCrLfPageAsBefore", "<p>\r\n一\n二\r\n</p>", "<p>\r\n",
                            "\r\n</p>", "一\n二"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaceholderTest, TemplateWithTagName) {
  EXPECT_EQ(Placeholder("标题"), "[标签:标题]");
  EXPECT_EQ(Placeholder(""), "[标签:]");
}

// Every kind's field is filled at once, so a test sets only the kind and the one field it changes.
// Kind 1 reads zjbtxt1, kind 2 draws zjbtxt2b characters from zjbtxt2a, kind 3 a number between
// zjbtxt3a and zjbtxt3b, kind 4 one line of zjbtxt4.
TagRecord CustomTag(const char* kind) {
  TagRecord tag;
  tag.zjbtxta = kind;
  tag.zjbtxt1 = "固定文字";
  tag.zjbtxt2a = "abc";
  tag.zjbtxt2b = "6";
  tag.zjbtxt3a = "100";
  tag.zjbtxt3b = "200";
  tag.zjbtxt4 = "甲\r\n乙\r\n丙";
  return tag;
}

// The kinds whose value the generator cannot change: the fixed text, a draw
// from nothing, and every kind the form does not know (compared whole, with
// no trimming).
TEST(MakeCustomTextTest, FixedAndEmptyValues) {
  // change may be left empty; the loop calls it only when set.
  struct Case {
    const char* name;
    const char* kind;
    std::function<void(TagRecord&)> change;
    Text expected;
  };
  const Case cases[] = {
      {"fixed text", "1", {}, "固定文字"},
      {"characters from an empty pool", "2", [](TagRecord& t) { t.zjbtxt2a = ""; }, ""},
      {"no characters drawn", "2", [](TagRecord& t) { t.zjbtxt2b = "0"; }, ""},
      {"no kind", "", {}, ""},
      {"kind 0", "0", {}, ""},
      {"kind 5", "5", {}, ""},
      {"blank before the kind", " 1", {}, ""},
      {"blank after the kind", "1 ", {}, ""},
  };
  for (const Case& c : cases) {
    TagRecord tag = CustomTag(c.kind);
    if (c.change) c.change(tag);
    // The seed fixes any draw, but none of these values may depend on it.
    Random random;
    random.SeedWith(7);
    EXPECT_EQ(MakeCustomText(tag, random), c.expected) << c.name;
  }
}

// A pool of one-byte characters draws one number from 1 to its length per
// character, and no more: the generator stands where a byte-wise draw leaves it.
TEST(MakeCustomTextTest, RandomCharactersOfAnAsciiPoolFollowTheGenerator) {
  // mirror gets the same seed, so its draws replay what MakeCustomText should draw.
  Random random, mirror;
  random.SeedWith(12345);
  mirror.SeedWith(12345);
  TagRecord tag = CustomTag("2");
  tag.zjbtxt2a = "a1B-~ ";
  tag.zjbtxt2b = "40";
  Text expected;
  // Six is the pool's length in bytes and characters alike; one is taken off because Number counts
  // from 1.
  for (int i = 0; i < 40; ++i) expected += tag.zjbtxt2a[mirror.Number(1, 6) - 1];
  EXPECT_EQ(MakeCustomText(tag, random), expected);
  // Equal next values prove MakeCustomText made exactly forty draws, no extra one.
  EXPECT_EQ(random.Next15(), mirror.Next15());
}

// A pool holding double-byte characters draws whole characters: r counts
// characters, not bytes, so the value is always valid text of the pool.
TEST(MakeCustomTextTest, RandomCharactersOfAChinesePoolAreWholeCharacters) {
  struct Case {
    const char* name;
    Text pool;
    std::vector<Text> characters;
  };
  const Case cases[] = {
      {"Chinese only", "甲乙丙丁", {"甲", "乙", "丙", "丁"}},
      {"mixed with one-byte characters", "a中1文", {"a", "中", "1", "文"}},
      {"one character", "中", {"中"}},
      {"a lone lead byte at the end stands alone", "中\xB0", {"中", "\xB0"}},
  };
  // With 300 draws from a fixed seed the result is fully known, and the loop also checks that each
  // character shows up.
  for (const Case& c : cases) {
    TagRecord tag = CustomTag("2");
    tag.zjbtxt2a = c.pool;
    tag.zjbtxt2b = "300";
    Random random, mirror;
    random.SeedWith(99);
    mirror.SeedWith(99);
    Text expected;
    for (int i = 0; i < 300; ++i) {
      // std::ssize gives the signed count that Number's bounds take; for "a中1文" that is four, not
      // six bytes.
      expected += c.characters[mirror.Number(1, std::ssize(c.characters)) - 1];
    }
    const Text value = MakeCustomText(tag, random);
    EXPECT_EQ(value, expected) << c.name;
    // Every character of the pool is reached.
    for (const Text& character : c.characters) {
      EXPECT_NE(value.find(character), std::string::npos) << c.name << ": " << character;
    }
  }
}

// Equal bounds leave a single value; the reversed bounds 9 and 3 show they are taken in either
// order and both ends stay reachable.
TEST(MakeCustomTextTest, RandomNumberWithinBounds) {
  Random random;
  random.SeedWith(3);
  TagRecord same = CustomTag("3");
  same.zjbtxt3a = "5";
  same.zjbtxt3b = "5";
  EXPECT_EQ(MakeCustomText(same, random), "5");
  TagRecord reversed = CustomTag("3");
  reversed.zjbtxt3a = "9";
  reversed.zjbtxt3b = "3";
  for (int i = 0; i < 200; ++i) {
    const std::int64_t n = ToInteger(MakeCustomText(reversed, random));
    EXPECT_GE(n, 3);
    EXPECT_LE(n, 9);
  }
}

// The lines of zjbtxt4 are split at "\r\n"; an empty list gives "", not a draw.
TEST(MakeCustomTextTest, RandomLineReachesEveryLine) {
  Random random;
  random.SeedWith(5);
  std::set<Text> seen;
  for (int i = 0; i < 200; ++i) seen.insert(MakeCustomText(CustomTag("4"), random));
  EXPECT_EQ(seen, (std::set<Text>{"甲", "乙", "丙"}));
  TagRecord empty = CustomTag("4");
  empty.zjbtxt4 = "";
  EXPECT_EQ(MakeCustomText(empty, random), "");
}

struct ReplaceCase {
  const char* name;
  std::string value, list, expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.name;
}

class ReplaceKeywordsTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceKeywordsTest, Replaces) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceKeywords(c.value, c.list), c.expected);
}

// Each line is "old--->new", applied in list order to the result so far. In "Chain", 甲 becomes 乙
// and then every 乙 becomes 丙, giving "丙丙丁". Replacement text is not searched again, so "aa" with
// a--->aa gives "aaaa", not a loop.
INSTANTIATE_TEST_SUITE_P(
    Lists, ReplaceKeywordsTest,
    testing::Values(ReplaceCase{"Simple", "我爱上网，上网快乐", "上网--->聊天",
                                "我爱聊天，聊天快乐"},
                    ReplaceCase{"Chain", "甲乙丁", "甲--->乙\r\n乙--->丙", "丙丙丁"},
                    ReplaceCase{"ThirdPieceIgnored", "a-a", "a--->b--->c", "b-b"},
                    ReplaceCase{"EmptyOldTextSkipped", "abc", "--->x", "abc"},
                    ReplaceCase{"CaseSensitive", "ABC abc", "abc--->x", "ABC x"},
                    ReplaceCase{"LineWithoutSeparatorSkipped", "abc", "abc\r\nb--->B", "aBc"},
                    ReplaceCase{"EmptyLineSkipped", "abc", "a--->A\r\n\r\nc--->C", "AbC"},
                    ReplaceCase{"TrailingSeparatorSkipped", "abc", "b--->", "abc"},
                    ReplaceCase{"NoRescanOfInsertedText", "aa", "a--->aa", "aaaa"},
                    ReplaceCase{"EmptyList", "abc", "", "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

// The search restarts one byte past each match, so overlapping matches count too; the tests use it
// on single bytes.
int CountOf(const Text& text, const Text& sought) {
  int n = 0;
  for (std::size_t p = text.find(sought); p != Text::npos; p = text.find(sought, p + 1)) ++n;
  return n;
}

// Each insertion puts a space and then the keyword in front of a character; ten characters are
// twenty bytes here.
TEST(InsertKeywordsTest, InsertsCountKeywordsBeforeCharacters) {
  const Text value = "春眠不觉晓处处闻啼鸟";
  for (int seed = 0; seed < 300; ++seed) {
    Random random;
    random.SeedWith(seed);
    const Text result = InsertKeywords(value, "KW", 3, random);
    // A later insertion may land inside an earlier keyword: count the bytes.
    EXPECT_EQ(CountOf(result, " "), 3) << result;
    EXPECT_EQ(CountOf(result, "K"), 3) << result;
    EXPECT_EQ(CountOf(result, "W"), 3) << result;
    Text chinese;
    for (char c : result) {
      if (c != ' ' && c != 'K' && c != 'W') chinese += c;
    }
    // Dropping every space, K and W byte must leave the original bytes in order, so no insertion
    // split or removed any of them.
    EXPECT_EQ(chinese, value);
    // Never after the last character.
    EXPECT_EQ(result.substr(result.size() - 2), "鸟");
  }
}

TEST(InsertKeywordsTest, DrawsFromTheWholeList) {
  std::set<Text> seen;
  for (int seed = 0; seed < 200; ++seed) {
    Random random;
    random.SeedWith(seed);
    // One insertion of " X" or " Y" into ten bytes makes twelve; over 200 seeds both keywords must
    // turn up.
    const Text result = InsertKeywords("abcdefghij", "X\r\nY", 1, random);
    ASSERT_EQ(result.size(), 12u) << result;
    seen.insert(result.find(" X") != Text::npos ? "X" : "Y");
  }
  EXPECT_EQ(seen.size(), 2u);
}

// Full-width letters and punctuation always turn half-width, even with a count of zero; keywords
// are inserted only into a long enough text.
TEST(InsertKeywordsTest, ShortTextOnlyTurnsHalfWidth) {
  Random random;
  random.SeedWith(1);
  // Five characters are ten bytes at full width: too short.
  EXPECT_EQ(InsertKeywords("ａｂｃｄｅ", "KW", 3, random), "abcde");
  EXPECT_EQ(InsertKeywords("一二三四五", "KW", 3, random), "一二三四五");
  EXPECT_EQ(InsertKeywords("ａ，ｂ", "KW", 0, random), "a,b");
}

TEST(InsertKeywordsTest, EmptyListInsertsNothing) {
  Random random;
  random.SeedWith(1);
  EXPECT_EQ(InsertKeywords("一二三四五六七八", "", 2, random), "一二三四五六七八");
}

// The text without the characters " ", "K" and "关", walked character by
// character.
Text WithoutKeywordCharacters(const Text& text) {
  Text out;
  for (std::size_t i = 0; i < text.size();) {
    // Any byte of 0x80 or more opens a two-byte character. GBK trail bytes may fall in the ASCII
    // range, and stepping this way keeps one from being taken for "K".
    const std::size_t n = static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
    const Text c = text.substr(i, n);
    if (c != " " && c != "K" && c != "关") out += c;
    i += n;
  }
  return out;
}

// Texts whose byte rhythm is not all double-byte: a lone line feed, a one-byte
// control, a line break "\r\n". Whatever the draw, every keyword lands
// before a whole character (never between the two bytes of one, never inside
// "\r\n"), the text stays valid GBK, and its UTF-8 form is never empty.
TEST(InsertKeywordsTest, NeverSplitsACharacter) {
  const Text values[] = {
      "第一行\n第二行的内容\n第三行",
      "春\n眠不觉晓\t处处闻啼鸟\n",
      "甲乙丙丁\r\n戊己庚辛\r\n壬癸",
      "\n\n\n一二三四五六七八",
  };
  for (const Text& value : values) {
    for (int seed = 0; seed < 200; ++seed) {
      Random random;
      random.SeedWith(seed);
      // The keyword "关" is two bytes and "K" one, so the draw sees both widths.
      const Text result = InsertKeywords(value, "关\r\nK", 3, random);
      ASSERT_TRUE(IsValidGbk(result)) << value << " seed " << seed << ": " << result;
      // The one-shot conversion returns "" for invalid GBK, so a non-empty result also shows the
      // bytes stay whole.
      ASSERT_FALSE(GbkTextToUtf8(result).empty());
      EXPECT_EQ(WithoutKeywordCharacters(result), value) << result;
      EXPECT_EQ(CountOf(result, " "), 3) << result;
      // No space right after "\r": nothing was put between the two bytes of a line break.
      EXPECT_EQ(result.find("\r "), Text::npos) << result;
    }
  }
}

TEST(InsertKeywordsTest, KeywordThatIsNoWholeTextInsertsNothing) {
  Random random;
  random.SeedWith(7);
  // A lead byte at the end would take the first byte of the next character.
  EXPECT_EQ(InsertKeywords("一二三四五六七八", "\xD6", 2, random), "一二三四五六七八");
}

struct EncodeCase {
  std::string value, expected;
};

// Form encoding keeps letters, digits and "-._*", writes a blank as "+" and every other byte as
// uppercase "%XX", including zero and high bytes.
TEST(FormEncodeTest, Table) {
  const EncodeCase cases[] = {
      {"", ""},
      {"AZaz09-._*", "AZaz09-._*"},
      {"a b", "a+b"},
      {"&=+%", "%26%3D%2B%25"},
      {"~!/?#[]", "%7E%21%2F%3F%23%5B%5D"},
      {"\r\n\t", "%0D%0A%09"},
      {"\xD6\xD0", "%D6%D0"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
      {std::string("\0\xFF", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormEncode(c.value), c.expected) << c.value;
}

// Address encoding differs from FormEncode: "~" is kept, while "*", "+" and the blank are escaped,
// a blank as "%20".
TEST(AddressEncodeTest, Table) {
  const EncodeCase cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"&=%*", "%26%3D%25%2A"},
      {"/?#", "%2F%3F%23"},
      {"\xD6\xD0", "%D6%D0"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressEncode(c.value), c.expected) << c.value;
}

TEST(InsertionWantedTest, ExactNameOrAll) {
  // The process id in the name keeps parallel runs from sharing the file.
  const auto dir =
      std::filesystem::temp_directory_path() / ("xl-engine-ini-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Text ini = JoinPath(GbkName(dir), "cif.ini");
  EXPECT_FALSE(InsertionWanted(ini, "1", "标题"));  // no file
  // A missing entry reads as "", which equals the empty name asked for.
  EXPECT_TRUE(InsertionWanted(ini, "1", ""));       // missing reads as ""
  ASSERT_TRUE(WriteTagType(ini, "1", "标题"));
  // "全部" under key 2 accepts any name, as the check for "内容" below shows; under key 1 only the
  // exact name counts, with no trimming.
  ASSERT_TRUE(WriteTagType(ini, "2", "全部"));
  EXPECT_TRUE(InsertionWanted(ini, "1", "标题"));
  EXPECT_FALSE(InsertionWanted(ini, "1", "内容"));
  EXPECT_FALSE(InsertionWanted(ini, "1", "标题 "));
  EXPECT_TRUE(InsertionWanted(ini, "2", "内容"));
  EXPECT_FALSE(InsertionWanted(ini, "3", "内容"));
  std::filesystem::remove_all(dir);
}

// Output calls do nothing. ProcessEvents counts each pump and, once stopAfterMs milliseconds have
// passed since construction, raises stop; -1 leaves it off. stop is atomic, so it can be set from
// another thread.
class WaitHost : public RunHost {
 public:
  void ProgressAppended(const Text&) override {}
  void AppendReturned(const Text&) override {}
  void SetStatus(const Text&) override {}
  bool StopRequested() const override { return stop; }
  void ClearStop() override { stop = false; }
  void ProcessEvents() override {
    ++pumps;
    if (stopAfterMs >= 0 && TickCount() - started >= stopAfterMs) stop = true;
  }
  std::atomic<bool> stop{false};
  int pumps = 0;
  std::int64_t started = TickCount();
  std::int64_t stopAfterMs = -1;
};

TEST(PumpingWaitTest, WaitsAndPumps) {
  WaitHost host;
  const std::int64_t start = TickCount();
  PumpingWait(host, 120);
  const std::int64_t elapsed = TickCount() - start;
  // One millisecond of slack allows for tick rounding; more than one pump shows events ran during
  // the wait.
  EXPECT_GE(elapsed, 119);
  EXPECT_GT(host.pumps, 1);
}

TEST(PumpingWaitTest, OneMillisecondOrLessReturnsAtOnce) {
  for (std::int64_t ms : {-5, 0, 1}) {
    WaitHost host;
    PumpingWait(host, ms);
    EXPECT_EQ(host.pumps, 0) << ms;
  }
}

TEST(PumpingWaitTest, StopFromAnEventEndsTheWait) {
  WaitHost host;
  host.stopAfterMs = 50;
  const std::int64_t start = TickCount();
  // The 600000 ms wait must end soon after the event at 50 ms raises stop; 60000 leaves room for
  // slow machines.
  PumpingWait(host, 600000);
  EXPECT_TRUE(host.stop);
  EXPECT_LT(TickCount() - start, 60000);
}

TEST(PumpingWaitTest, StopAlreadyRequestedEndsAtOnce) {
  WaitHost host;
  host.stop = true;
  PumpingWait(host, 600000);
  // No pump happens, so the stop request is checked before the first one.
  EXPECT_EQ(host.pumps, 0);
}

}  // namespace
}  // namespace xl
