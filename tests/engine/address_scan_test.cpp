// The address scan against a plain model of its rule (a piece found anywhere
// in the result so far is dropped), over random pages, and the window filter
// it relies on against std::string::find.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/gram_filter.hpp"
#include "engine/text_work.hpp"
#include "text/text.hpp"

namespace xl {
namespace {

// A marker's line breaks in the page's style, by plain replacement: "\r\n"
// on a page holding "\r\n", "\n" on any other.
Text MarkerForPage(std::string_view page, std::string_view marker) {
  const Text lf = ReplaceAll(marker, "\r\n", "\n");
  return Find(page, "\r\n") != kNotFound ? ReplaceAll(lf, "\n", "\r\n") : lf;
}

// The rule in its plainest form: every piece is looked for in the whole result.
Text ModelExtract(std::string_view page, std::string_view startText, std::string_view endText) {
  Text result;
  if (startText.empty() || endText.empty()) return result;
  const Text start = MarkerForPage(page, startText);
  const Text end = MarkerForPage(page, endText);
  int position = 0;
  for (;;) {
    const int b = Find(page, start, position);
    if (b == kNotFound) break;
    const int e = Find(page, end, b + TextLength(start));
    if (e == kNotFound) break;
    const Text piece = Mid(page, b + TextLength(start), e - b - TextLength(start));
    if (Find(result, piece) == kNotFound) {
      result += piece;
      result += "\r\n";
    }
    position = e;
  }
  return result;
}

// Few distinct bytes, so repeats, nested pieces and trail-byte lookalikes are common.
std::string RandomText(std::mt19937& rng, size_t length) {
  static const char kBytes[] = {'[', ']', 'a', 'b', '\r', '\n', '\xB5', '\xC1', '['};
  std::string text;
  for (size_t i = 0; i < length; ++i) text.push_back(kBytes[rng() % sizeof kBytes]);
  return text;
}

TEST(GramFilter, NeverRulesOutATextThatOccurs) {
  std::mt19937 rng(7);
  int ruledOut = 0;
  for (int round = 0; round < 50; ++round) {
    GramFilter filter;
    std::string whole;
    for (int step = 0; step < 20; ++step) {
      const std::string piece = RandomText(rng, rng() % 9);
      filter.Append(piece);
      whole += piece;
      for (int q = 0; q < 20; ++q) {
        const std::string sought = RandomText(rng, 1 + rng() % 12);
        const bool occurs = whole.find(sought) != std::string::npos;
        if (occurs) {
          ASSERT_TRUE(filter.MayContain(sought))
              << "round " << round << " text '" << whole << "' sought '" << sought << "'";
        }
        ruledOut += !filter.MayContain(sought);
      }
    }
  }
  EXPECT_GT(ruledOut, 1000);  // it filters, too
}

TEST(GramFilter, WindowsAcrossAppendsAndZeroBytes) {
  GramFilter filter;
  filter.Append("abc");
  filter.Append("defghij");
  filter.Append(std::string(9, '\0'));
  EXPECT_TRUE(filter.MayContain("bcdefghij"));
  EXPECT_TRUE(filter.MayContain("cdefghij\0\0"));
  EXPECT_TRUE(filter.MayContain(std::string(9, '\0')));
  EXPECT_TRUE(filter.MayContain("xyz"));  // too short to rule out
  EXPECT_FALSE(filter.MayContain("bcdefgXYZ"));
  EXPECT_FALSE(filter.MayContain("jihgf"));
}

TEST(ExtractAddressesModel, RandomPagesGiveTheModelsResult) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const std::string page = RandomText(rng, rng() % 80);
    const std::string start = round % 3 == 0 ? "[" : RandomText(rng, 1 + rng() % 2);
    const std::string end = round % 3 == 0 ? "]" : RandomText(rng, 1 + rng() % 2);
    ASSERT_EQ(ExtractAddresses(page, start, end), ModelExtract(page, start, end))
        << "page '" << page << "' start '" << start << "' end '" << end << "'";
  }
}

TEST(ExtractAddressesModel, PieceSeenOnlyAtATrailByteIsKept) {
  // "\xB5[" is one character; the later piece "[" occurs in the result only
  // at its trail byte, so it is new.
  const std::string page = "<\xB5[><[>";
  EXPECT_EQ(ExtractAddresses(page, "<", ">"), "\xB5[\r\n[\r\n");
  EXPECT_EQ(ExtractAddresses(page, "<", ">"), ModelExtract(page, "<", ">"));
}

TEST(ExtractAddressesModel, LongListOfDistinctAddresses) {
  std::string page;
  Text expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string address = "/news/" + std::to_string(i * 7919 % 100000) + ".html";
    page += "<a href=\"" + address + "\">x</a>\r\n";
    if (i % 3 == 0) page += "<a href=\"" + address + "\">again</a>\r\n";
  }
  EXPECT_EQ(ExtractAddresses(page, "href=\"", "\""), ModelExtract(page, "href=\"", "\""));
}

// The task's list of list pages: CR LF lines as they always were, and a list
// written with LF only (a task file from Linux) is still one address a line.
TEST(ListPageAddresses, SplitsAtThePagesOwnLineBreak) {
  struct Case {
    const char* name;
    Text box;
    std::vector<Text> lines;
  };
  const Case cases[] = {
      {"CR LF", "http://a/1\r\nhttp://a/2", {"http://a/1", "http://a/2"}},
      {"LF only", "http://a/1\nhttp://a/2\n", {"http://a/1", "http://a/2"}},
      {"CR LF wins over a stray LF",
       "http://a/1\nx\r\nhttp://a/2",
       {"http://a/1\nx", "http://a/2"}},
      {"one line", "http://a/1", {"http://a/1"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextList lines = ListPageAddresses(c.box);
    std::vector<Text> got;
    for (const std::string_view line : lines) got.emplace_back(line);
    EXPECT_EQ(got, c.lines);
  }
}

}  // namespace
}  // namespace xl
