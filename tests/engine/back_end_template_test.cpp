// The templates' own text for a UTF-8 back end, and header lines shown with
// their credentials masked.
#include "engine/back_end_template.hpp"

#include <gtest/gtest.h>

#include "engine/request_headers.hpp"

namespace xl {
namespace {

struct TemplateCase {
  const char* name;
  Text text;
  TemplateUse use;
  Text expected;
};

class TemplateTest : public testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateTest, LiteralTextBecomesUtf8AndPlaceholdersStay) {
  const TemplateCase& c = GetParam();
  TextConverter converter;
  const std::vector<Text> placeholders = {"[标签:标题]", "[标签:标题二]", ""};
  EXPECT_EQ(TemplateForUtf8BackEnd(c.text, placeholders, c.use, converter), c.expected);
}

// 星澜 is E6 98 9F E6 BE 9C in UTF-8, 采集 E9 87 87 E9 9B 86, 管理 E7 AE A1 E7 90 86.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateTest,
    testing::Values(
        TemplateCase{"formLiteral", "summary=星澜&title=[标签:标题]", TemplateUse::kForm,
                     "summary=%E6%98%9F%E6%BE%9C&title=[标签:标题]"},
        // The user's own encoding, separators, "+" and a typed reference are ASCII: as written.
        TemplateCase{"asciiAsWritten", "a=%41&b=c+d&&=&e=&#128512;", TemplateUse::kForm,
                     "a=%41&b=c+d&&=&e=&#128512;"},
        TemplateCase{"address", "http://h/p?cat=采集&t=[标签:标题]", TemplateUse::kAddress,
                     "http://h/p?cat=%E9%87%87%E9%9B%86&t=[标签:标题]"},
        TemplateCase{"header", "X-Site: 星澜\r\nX-Title: [标签:标题]\r\n", TemplateUse::kHeader,
                     "X-Site: \xE6\x98\x9F\xE6\xBE\x9C\r\nX-Title: [标签:标题]\r\n"},
        // The longer placeholder wins; one no tag has is literal text.
        TemplateCase{"longestPlaceholder", "[标签:标题二][标签:无]", TemplateUse::kForm,
                     "[标签:标题二][%E6%A0%87%E7%AD%BE:%E6%97%A0]"},
        // Login-page placeholders stay whole, their markers in GBK for the page.
        TemplateCase{"loginPage", "t=[登陆页:名=\"|\"]&u=管理", TemplateUse::kForm,
                     "t=[登陆页:名=\"|\"]&u=%E7%AE%A1%E7%90%86"},
        TemplateCase{"unclosedLoginPage", "[登陆页:管理", TemplateUse::kForm,
                     "[%E7%99%BB%E9%99%86%E9%A1%B5:%E7%AE%A1%E7%90%86"},
        // 乕 is 81 5B in GBK: its trail byte is "[", which starts no placeholder.
        TemplateCase{"trailByteIsBracket", "\x81[标签:标题]", TemplateUse::kForm,
                     "%E4%B9%95%E6%A0%87%E7%AD%BE:%E6%A0%87%E9%A2%98]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MaskedHeaderLines, CredentialsAreMaskedAndTheRestShown) {
  EXPECT_EQ(MaskedHeaderLines("Authorization: Bearer abc\r\n"
                              "Proxy-Authorization: Basic eHl6\r\n"
                              "Cookie: sid=1; b=2\r\n"
                              "X-Api-Key: k1\r\n"
                              "X-WP-Nonce-Token: n\r\n"
                              "X-Session: s\r\n"
                              "User-Agent: Mine/1.0\r\n"
                              "X-Title: 标题 a b\r\n"),
            "Authorization: Bearer ***\r\n"
            "Proxy-Authorization: Basic ***\r\n"
            "Cookie: ***\r\n"
            "X-Api-Key: ***\r\n"
            "X-WP-Nonce-Token: ***\r\n"
            "X-Session: ***\r\n"
            "User-Agent: Mine/1.0\r\n"
            "X-Title: 标题 a b\r\n");
}

}  // namespace
}  // namespace xl
