// The progress box's line index against a plain split of the text, through
// growth and edits with and without line breaks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/log_view.hpp"

namespace xl::testing {
namespace {

// Line starts by a plain scan.
std::vector<std::size_t> Starts(const std::string& text) {
  // Starts at 0 because even empty text has one line, which EmptyTextIsOneLine expects too.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

void ExpectMatches(const LineIndex& index, const std::string& text) {
  const std::vector<std::size_t> starts = Starts(text);
  ASSERT_EQ(index.LineCount(), starts.size());
  for (std::size_t line = 0; line < starts.size(); ++line) {
    ASSERT_EQ(index.LineStart(text, line), starts[line]) << "line " << line;
    std::size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
    if (line + 1 < starts.size() && end > starts[line] && text[end - 1] == '\r') --end;
    ASSERT_EQ(index.LineEnd(text, line), end) << "line " << line;
  }
  // Every position from 0 to size inclusive is checked; a position at a line's start belongs to
  // that line.
  std::size_t line = 0;
  for (std::size_t pos = 0; pos <= text.size(); ++pos) {
    while (line + 1 < starts.size() && starts[line + 1] <= pos) ++line;
    ASSERT_EQ(index.LineOf(text, pos), line) << "pos " << pos;
  }
}

TEST(LineIndexTest, EmptyTextIsOneLine) {
  const LineIndex index{std::string_view()};
  EXPECT_EQ(index.LineCount(), 1u);
  EXPECT_EQ(index.LineStart("", 0), 0u);
  EXPECT_EQ(index.LineEnd("", 0), 0u);
}

TEST(LineIndexTest, FollowsAppendsAndEdits) {
  // The fixed seed makes every run replay the same steps.
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"开始采集  1\r\n",    "a",          "\r\n", "\n",
                                           "长的一行，没有换行", "x\r\ny\r\nz"};
  std::string text;
  LineIndex index;
  for (int step = 0; step < 400; ++step) {
    const std::string& piece = pieces[random() % pieces.size()];
    if (step % 3 != 0 || text.empty()) {
      text += piece;
      index.Grew(text);
    } else {
      // An edit somewhere: erase a few bytes, insert a piece or nothing.
      const std::size_t pos = random() % (text.size() + 1);
      const std::size_t erased = std::min<std::size_t>(random() % 6, text.size() - pos);
      const std::string inserted = random() % 2 ? piece : "";
      // Computed before the replace, because the erased bytes are gone afterwards; it tells Edited
      // whether line breaks left or arrived.
      const bool newlines = text.substr(pos, erased).find('\n') != std::string::npos ||
                            inserted.find('\n') != std::string::npos;
      text.replace(pos, erased, inserted);
      index.Edited(text, pos, erased, inserted.size(), newlines);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectMatches(index, text)) << "step " << step;
  }
  EXPECT_GT(index.LineCount(), 3 * LineIndex::kEvery);  // several blocks were in play
}

}  // namespace
}  // namespace xl::testing
