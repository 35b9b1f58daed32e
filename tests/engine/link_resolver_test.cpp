// Relative links in collected HTML made absolute: one table for the address
// rules, one for the scanner over real-looking markup.
#include "engine/link_resolver.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace xl {
namespace {

// One row of the address table: the page's base address, the reference as written in the markup,
// and what ResolveAddress must return for them; name becomes the test's suffix.
struct ResolveCase {
  const char* name;
  const char* base;
  const char* reference;
  const char* expected;
};
// Google Test finds this overload by argument-dependent lookup and uses it for the parameter in
// failure messages, so a failing row shows its name rather than the struct's raw bytes.
void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << c.name;
}

class ResolveAddressTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveAddressTest, ResolvesAgainstTheBase) {
  // Arguments go base first, reference second; each row is its own test, so one failing row does
  // not hide the others.
  EXPECT_EQ(ResolveAddress(GetParam().base, GetParam().reference), GetParam().expected);
}

// The base carries a port, a query and a fragment: a relative path drops both the query and the
// fragment (sibling gives .../2024/b.html), while "?page=3" keeps a.html and swaps only the query.
constexpr const char* kBase = "http://src.example:8080/news/2024/a.html?page=2#top";

// The lambda turns each row's name into its test name, which Google Test wants unique and made of
// letters, digits and underscores. "../../../../x" reaches the root from /news/2024/ after two
// steps and stays there for the other two; in "/a/./b/../c?x=../y" only the path is cleaned and
// the "../" after "?" is kept. "//cdn..." takes the base's scheme but not its port, and bytes
// above 0x7F in a path are copied through as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveAddressTest,
    testing::Values(
        ResolveCase{"sibling", kBase, "b.html", "http://src.example:8080/news/2024/b.html"},
        ResolveCase{"dotSlash", kBase, "./img/p.png",
                    "http://src.example:8080/news/2024/img/p.png"},
        ResolveCase{"parent", kBase, "../2023/x.html", "http://src.example:8080/news/2023/x.html"},
        ResolveCase{"aboveTheRoot", kBase, "../../../../x", "http://src.example:8080/x"},
        ResolveCase{"parentOnly", kBase, "..", "http://src.example:8080/news/"},
        ResolveCase{"rootPath", kBase, "/img/a.png", "http://src.example:8080/img/a.png"},
        ResolveCase{"rootPathWithDots", kBase, "/a/./b/../c?x=../y",
                    "http://src.example:8080/a/c?x=../y"},
        ResolveCase{"schemeRelative", kBase, "//cdn.example/p.png", "http://cdn.example/p.png"},
        ResolveCase{"schemeRelativeHttps", "https://s/a", "//cdn/p.png", "https://cdn/p.png"},
        ResolveCase{"queryOnly", kBase, "?page=3",
                    "http://src.example:8080/news/2024/a.html?page=3"},
        ResolveCase{"fragmentStays", kBase, "#note1", "#note1"},
        ResolveCase{"emptyStays", kBase, "", ""},
        ResolveCase{"absoluteStays", kBase, "https://other/x", "https://other/x"},
        ResolveCase{"mailtoStays", kBase, "mailto:a@b.c", "mailto:a@b.c"},
        ResolveCase{"javascriptStays", kBase, "javascript:void(0)", "javascript:void(0)"},
        ResolveCase{"dataStays", kBase, "data:image/png;base64,AA==", "data:image/png;base64,AA=="},
        ResolveCase{"colonInPathIsNoScheme", kBase, "a/b:c",
                    "http://src.example:8080/news/2024/a/b:c"},
        ResolveCase{"blanksDropped", kBase, "  b.html\r\n",
                    "http://src.example:8080/news/2024/b.html"},
        ResolveCase{"baseWithoutPath", "http://h", "a.png", "http://h/a.png"},
        ResolveCase{"baseDirectory", "http://h/d/", "a.png", "http://h/d/a.png"},
        ResolveCase{"upperCaseScheme", "HTTP://h/d/x", "a.png", "HTTP://h/d/a.png"},
        ResolveCase{"gbkPath", "http://h/d/x", "\xCD\xBC/\xC6\xAC.png",
                    "http://h/d/\xCD\xBC/\xC6\xAC.png"},
        ResolveCase{"notHttpBase", "ftp://h/d/x", "a.png", "a.png"},
        ResolveCase{"noBase", "", "a.png", "a.png"}),
    [](const auto& info) { return std::string(info.param.name); });

// One scanner row: the page markup and the markup expected after AbsoluteLinks has rewritten it.
struct ScanCase {
  const char* name;
  const char* html;
  const char* expected;
};
void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << c.name;
}

class AbsoluteLinksTest : public testing::TestWithParam<ScanCase> {};

TEST_P(AbsoluteLinksTest, RewritesHrefAndSrcOnly) {
  EXPECT_EQ(AbsoluteLinks(GetParam().html, "http://s/a/p.html"), GetParam().expected);
}

// Only href and src values inside tags change; quotes, case, blanks, line breaks, entities and
// self-closing slashes stay as written. Text outside tags, markup inside comments, a data-src
// attribute and "href=" inside another attribute's value are left alone, and a stray "<" in text
// does not swallow the tag after it. An unclosed quote still resolves the value up to the end of
// input, while a tag cut off right after "=" comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, AbsoluteLinksTest,
    testing::Values(
        ScanCase{"doubleQuoted", "<a href=\"b.html\">b</a>", "<a href=\"http://s/a/b.html\">b</a>"},
        ScanCase{"singleQuoted", "<img src='i.png'>", "<img src='http://s/a/i.png'>"},
        ScanCase{"bare", "<img src=i.png alt=x>", "<img src=http://s/a/i.png alt=x>"},
        ScanCase{"bareBeforeClose", "<img src=i.png>", "<img src=http://s/a/i.png>"},
        ScanCase{"upperCaseAndBlanks", "<A HREF = \"../b\" >", "<A HREF = \"http://s/b\" >"},
        ScanCase{"selfClosing", "<img src=\"i.png\"/>", "<img src=\"http://s/a/i.png\"/>"},
        ScanCase{"otherAttributesKept", "<a title=\"href=x\" data-src=\"d.png\" href=\"b\">",
                 "<a title=\"href=x\" data-src=\"d.png\" href=\"http://s/a/b\">"},
        ScanCase{"textLooksLikeAttribute", "<p>href=\"b.html\" src=x</p>",
                 "<p>href=\"b.html\" src=x</p>"},
        ScanCase{"commentUntouched", "<!-- <a href=\"b\"> --><a href=\"c\">",
                 "<!-- <a href=\"b\"> --><a href=\"http://s/a/c\">"},
        ScanCase{"fragmentAndAbsoluteKept", "<a href=\"#n\"></a><a href=\"http://o/\"></a>",
                 "<a href=\"#n\"></a><a href=\"http://o/\"></a>"},
        ScanCase{"multiLineTag", "<img\r\n  src=\"i.png\"\r\n>",
                 "<img\r\n  src=\"http://s/a/i.png\"\r\n>"},
        ScanCase{"entityInValueKept", "<a href=\"q?a=1&amp;b=2\">",
                 "<a href=\"http://s/a/q?a=1&amp;b=2\">"},
        // A trail byte followed by "src" is part of a longer name, not the attribute src.
        ScanCase{"gbkTrailByteBeforeSrc", "<img \xB0src=x.png>", "<img \xB0src=x.png>"},
        ScanCase{"gbkAroundAndInside", "\xD6\xD0<a href=\"\xCE\xC4.html\">\xCE\xC4</a>",
                 "\xD6\xD0<a href=\"http://s/a/\xCE\xC4.html\">\xCE\xC4</a>"},
        ScanCase{"lessThanInText", "a < b <a href=b>", "a < b <a href=http://s/a/b>"},
        ScanCase{"unclosedQuote", "<a href=\"b", "<a href=\"http://s/a/b"},
        ScanCase{"cutInsideATag", "<a href=", "<a href="},
        ScanCase{"noMarkup", "plain text", "plain text"}),
    [](const auto& info) { return std::string(info.param.name); });

// One row for LinkBase: the page markup, the address it was fetched from, and the base its links
// should resolve against.
struct BaseCase {
  const char* name;
  const char* page;
  const char* address;
  const char* expected;
};
void PrintTo(const BaseCase& c, std::ostream* os) {
  *os << c.name;
}

class LinkBaseTest : public testing::TestWithParam<BaseCase> {};

TEST_P(LinkBaseTest, BaseHrefOrThePagesAddressWithoutItsUserPart) {
  EXPECT_EQ(LinkBase(GetParam().page, GetParam().address), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkBaseTest,
    testing::Values(
        BaseCase{"noBase", "<html><a href=x>", "http://s/a/p.html", "http://s/a/p.html"},
        BaseCase{"absoluteBase", "<head><base href=\"http://cdn/x/\"></head>", "http://s/a/p.html",
                 "http://cdn/x/"},
        BaseCase{"relativeBase", "<BASE HREF='../m/'>", "http://s/a/p.html", "http://s/m/"},
        BaseCase{"firstBaseWins", "<base href=\"/1/\"><base href=\"/2/\">", "http://s/a",
                 "http://s/1/"},
        BaseCase{"baseWithoutHrefIgnored", "<base target=_blank>", "http://s/a/p", "http://s/a/p"},
        BaseCase{"passwordNeverKept", "<p>", "http://u:pw@s/a/p.html", "http://s/a/p.html"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xl
