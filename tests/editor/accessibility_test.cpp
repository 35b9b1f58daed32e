// Every input of the editor carries its label as the accessible name a
// screen reader reads (read back through ATK), and the help page of the
// removal patterns is in the run directory with examples that work.
#include <filesystem>

#include "app/wx_text.hpp"
#include "editor/help_page.hpp"
#include "editor_fixture.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "text/pattern.hpp"
#include "text/stream.hpp"

namespace xl::testing {
namespace {

using AccessibilityTest = EditorTest;

TEST_F(AccessibilityTest, EveryInputIsNamedByItsLabel) {
  Open();
  AddressPage* a = editor_->采集网址页;
  TagPage* t = editor_->采集内容页;
  PublishPage* p = editor_->发布内容页;
  const std::vector<std::pair<wxWindow*, const wchar_t*>> inputs = {
      {editor_->编辑框1, L"任务名称："},
      {editor_->组合框1, L"网站编码："},
      {a->编辑框2, L"采集地址列表："},
      {a->编辑框5, L"地址："},
      {a->编辑框3, L"地址开始字符串"},
      {a->编辑框4, L"地址结束字符串"},
      {a->编辑框6, L"数字变化从"},
      {a->编辑框7, L"到"},
      {a->编辑框8, L"间隔倍数"},
      {a->编辑框15, L"地址前缀："},
      {a->编辑框16, L"地址后缀："},
      {t->超级列表框1, L"页面内容标签定义："},
      {t->编辑框14, L"内容标签名称："},
      {t->编辑框10, L"开始字符串"},
      {t->编辑框11, L"结束字符串"},
      {t->编辑框12, L"分页开始字符串"},
      {t->编辑框13, L"分页结束字符串"},
      {t->编辑框33, L"自定义获取址："},
      {t->编辑框19, L"固定文本"},
      {t->编辑框20, L"随机字符库："},
      {t->编辑框21, L"长度"},
      {t->编辑框22, L"范围：从"},
      {t->编辑框23, L"到"},
      {t->编辑框24, L"随机取文本"},
      {p->编辑框17, L"POST发布地址："},
      {p->编辑框18, L"POST发布数据："},
      {p->编辑框32, L"发布相隔时间（秒）"},
      {p->组合框2, L"发布网站编码："},
      {p->编辑框30, L"发布成功标志码："},
      {p->编辑框29, L"POST后台登陆地址："},
      {p->编辑框27, L"POST后台登陆提交数据："},
      {p->编辑框31, L"登陆成功标志码："},
      {p->编辑框39, L"附加请求头："},
      {editor_->关键字替换页->编辑框26, L"关键字替换，每行一个关键字"},
      {editor_->随机插入页->编辑框36, L"随机插入关键字，每行一个关键字"},
      {editor_->随机插入页->编辑框37, L"插入次数"},
      {editor_->随机插入页->编辑框38, L"标签类型："},
      {editor_->过滤页->编辑框34, L"过滤html标签，每行一个正则表达式"},
  };
  for (const auto& [input, name] : inputs) {
    EXPECT_EQ(AccessibleName(input), name) << input->GetName();
  }
}

TEST(HelpPage, WrittenWhenMissingAndNeverReplaced) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("xl_help_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const Text runDir = GbkName(dir);
  ASSERT_TRUE(WriteFilterHelpIfMissing(runDir));
  const Text file = JoinPath(runDir, kFilterHelpFile);
  EXPECT_EQ(ReadWholeFile(file), FilterHelpHtml());
  ASSERT_TRUE(WriteWholeFile(file, {"mine"}));
  ASSERT_TRUE(WriteFilterHelpIfMissing(runDir));
  EXPECT_EQ(ReadWholeFile(file), "mine");
  std::filesystem::remove_all(dir);
}

struct HelpExample {
  const char* name;
  const char* pattern;  // as the help page shows it
  const char* value;
  const char* left;
};

class HelpExampleTest : public ::testing::TestWithParam<HelpExample> {};

// The worked examples of the help page do what the page says they do.
TEST_P(HelpExampleTest, RemovesWhatThePageSays) {
  const std::string html(FilterHelpHtml());
  std::string shown = GetParam().pattern;
  for (auto [from, to] : {std::pair<std::string, std::string>{"<", "&lt;"}, {">", "&gt;"}}) {
    for (auto at = shown.find(from); at != std::string::npos; at = shown.find(from, at + 1)) {
      shown.replace(at, from.size(), to);
    }
  }
  // The page is UTF-8, the patterns GBK.
  EXPECT_NE(html.find("<pre>" + GbkTextToUtf8(shown) + "</pre>"), std::string::npos) << shown;
  EXPECT_EQ(PatternList(GetParam().pattern).RemoveAll(GetParam().value), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, HelpExampleTest,
    ::testing::Values(HelpExample{"scriptAcrossLines", "<script[^>]*>.*?</script>",
                                  "a<SCRIPT type=\"x\">\r\nf();\r\n</script>b<script>g()</script>c",
                                  "abc"},
                      HelpExample{"allTags", "<[^>]+>", "<p>正文<b>一</b></p>", "正文一"},
                      HelpExample{"advertisingLine", "^[^\\r\\n]*本文来源[^\\r\\n]*(\\r\\n)?",
                                  "第一行\r\n本文来源：某网站\r\n第三行", "第一行\r\n第三行"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xl::testing
