// Removal patterns: Boost Perl syntax, case ignored, "." across lines.
#include "text/pattern.hpp"

#include <gtest/gtest.h>

namespace xl {
namespace {

TEST(PatternTest, RemoveMatchesTable) {
  struct {
    std::string expression, text, expected;
  } cases[] = {
      {"<div>.*?</div>", "a<div>x\r\ny\r\n</div>b<DIV>z</Div>c", "abc"},
      {"<script.*</script>", "1<script>\n</script>2<script></script>3", "13"},
      {"^x", "a\nxb\r\nx", "a\nb\r\n"},
      {"y$", "ay\r\nby\nc", "a\r\nb\nc"},
      {"abc", "xABCxabcx", "xxx"},
      {"a.b", "a\nb-a\r\nb", "-a\r\nb"},
      {"\\d+", "a1b22c333", "abc"},
      {"x*", "axxb", "ab"},
      {"a|", "aab", "b"},
      {"(?=b)", "abc", "abc"},
      {"^a|b$", "abab", "ba"},
      {"q", "", ""},
      {"nothing", "text", "text"},
      {"\xD6\xD0",
       "a\xD6\xD0"
       "b",
       "ab"},
      // Leading plain text: found in any case, at the very end, after a
      // near miss, after a lead byte; a quantified last byte or an
      // alternative elsewhere lets a match start otherwise.
      {"<Script[^>]*>.*?</script>", "a<sCRIPT x>1</SCRIPT>b", "ab"},
      {"<!--.*?-->", "a<!-<!--x-->", "a<!-"},
      {"xy", "axY", "a"},
      {"<scr", "a<sc", "a<sc"},
      {"<b>",
       "\xD6<b>"
       "c",
       "\xD6"
       "c"},
      {"ab?c", "acx", "x"},
      {"ab{0}c", "acx", "x"},
      {"<i>|b", "abc", "ac"},
      {"a c", "xa cy", "xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto p = Pattern::Compile(c.expression);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->RemoveMatches(c.text), c.expected);
  }
}

TEST(PatternTest, InvalidExpressionDoesNotCompile) {
  for (const char* bad : {"(", "[a-", "a{2,1}", "*x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Pattern::Compile(bad).has_value());
  }
}

TEST(PatternTest, ListAppliesLinesInOrderAndSkipsBadOnes) {
  // Line 2 only matches after line 1 has run; line 3 does not compile.
  const PatternList list("<b>\r\nx</b>\r\n(\r\n\r\n\\s+");
  EXPECT_EQ(list.RemoveAll("a x<b></b> c"), "ac");
  EXPECT_EQ(list.RemoveAll(""), "");
  const PatternList none("");
  EXPECT_EQ(none.RemoveAll("same"), "same");
  const PatternList broken("(");
  EXPECT_EQ(broken.RemoveAll("same"), "same");
}

TEST(PatternTest, MovedPatternStillWorks) {
  auto p = Pattern::Compile("b");
  ASSERT_TRUE(p);
  Pattern q = std::move(*p);
  EXPECT_EQ(q.RemoveMatches("abc"), "ac");
}

}  // namespace
}  // namespace xl
