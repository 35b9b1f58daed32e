// Every input of the editor carries its label as the accessible name a
// screen reader reads (read back through ATK), instruction boxes are named
// and left out of the Tab order, the input box reads as a dialog with
// Chinese buttons, and the help page of the removal patterns is in the run
// directory with examples that work.
#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "editor/help_page.hpp"
#include "editor_fixture.hpp"
#include "gtk_shown.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "text/pattern.hpp"
#include "text/stream.hpp"
#include "widgets/chinese_ui.hpp"
#include "widgets/wx_text.hpp"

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

// Buttons of that name a screen reader meets, and how many of them are on screen.
std::pair<int, int> Buttons(const std::vector<AccessibleNode>& tree, const wchar_t* name) {
  std::pair<int, int> found{0, 0};
  for (const AccessibleNode& node : tree) {
    if (node.role == "push button" && node.name == name) {
      ++found.first;
      found.second += node.showing;
    }
  }
  return found;
}

TEST_F(AccessibilityTest, OneOkAndOneCancelAtATimeAndNothingHiddenOnTheBus) {
  Open();
  editor_->选择夹1->SetSelection(1);
  Pump(50);
  const std::vector<AccessibleNode> tree = AccessibleTree();
  ASSERT_GT(Buttons(tree, L"添加标签").first, 0) << "no accessibility tree";
  // The custom-text group is hidden: its buttons are nowhere.
  EXPECT_EQ(Buttons(tree, L"确定"), std::make_pair(1, 1));
  EXPECT_EQ(Buttons(tree, L"取消"), std::make_pair(1, 1));
  EXPECT_EQ(Buttons(tree, L"测试").first, 0);
  EXPECT_EQ(Buttons(tree, L"×").first, 0);

  TagPage* page = editor_->采集内容页;
  const wxRect place = page->编辑框10->GetRect();
  page->ShowCustomText();
  // The group is put back at once and drawn when the window is next idle.
  std::vector<AccessibleNode> shown;
  PumpUntil([&] {
    shown = AccessibleTree();
    return Buttons(shown, L"测试").second == 1;
  });
  EXPECT_EQ(Buttons(shown, L"确定"), std::make_pair(1, 1));
  EXPECT_EQ(Buttons(shown, L"取消"), std::make_pair(1, 1));
  EXPECT_EQ(Buttons(shown, L"测试"), std::make_pair(1, 1));
  // The boxes the group covers wait off the bus too; the tag list stays.
  EXPECT_EQ(Buttons(shown, L"添加标签"), std::make_pair(1, 1));
  for (const AccessibleNode& node : shown) {
    EXPECT_NE(node.name, L"开始字符串") << node.role;
  }

  page->HideCustomText();
  std::vector<AccessibleNode> again;
  PumpUntil([&] {
    again = AccessibleTree();
    return Buttons(again, L"确定").second == 1;
  });
  EXPECT_EQ(Buttons(again, L"确定"), std::make_pair(1, 1));
  EXPECT_EQ(Buttons(again, L"测试").first, 0);
  // Every control is back at its place, in its Tab place.
  EXPECT_TRUE(page->编辑框10->IsShown());
  EXPECT_EQ(page->编辑框10->GetParent(), page);
  EXPECT_EQ(page->编辑框10->GetRect(), place);
  const wxWindowList& children = page->GetChildren();
  EXPECT_LT(children.IndexOf(page->编辑框10), children.IndexOf(page->编辑框11));
  EXPECT_LT(children.IndexOf(page->编辑框14), children.IndexOf(page->编辑框10));
}

// The widgets GTK's Tab moves through inside box's parent.
std::vector<GtkWidget*> TabChain(wxWindow* box) {
  std::vector<GtkWidget*> chain;
  GList* list = nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (gtk_container_get_focus_chain(GTK_CONTAINER(box->GetParent()->GetConnectWidget()), &list)) {
    for (GList* item = list; item; item = item->next) {
      chain.push_back(static_cast<GtkWidget*>(item->data));
    }
    g_list_free(list);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return chain;
}

TEST_F(AccessibilityTest, InstructionBoxesAreNamedAndLeftOutOfTheTabOrderListsHaveRows) {
  Open();
  Pump(50);  // the Tab order is set when idle
  struct Case {
    wxWindow* box;
    const wchar_t* name;  // nullptr: named elsewhere
  };
  const std::vector<Case> instructions = {
      {editor_->关键字替换页->编辑框28, L"关键字替换说明"},
      {editor_->随机插入页->编辑框35, L"随机插入关键字说明"},
      {editor_->采集内容页->编辑框12, nullptr},
      {editor_->采集内容页->编辑框13, nullptr},
  };
  for (const Case& c : instructions) {
    if (c.name) {
      EXPECT_EQ(AccessibleName(c.box), c.name) << c.box->GetName();
    }
    const std::vector<GtkWidget*> chain = TabChain(c.box);
    EXPECT_EQ(std::count(chain.begin(), chain.end(), c.box->GetHandle()), 0) << c.box->GetName();
  }
  // The inputs beside them stay in it.
  for (wxWindow* input : {static_cast<wxWindow*>(editor_->关键字替换页->编辑框26),
                          static_cast<wxWindow*>(editor_->采集内容页->编辑框10)}) {
    const std::vector<GtkWidget*> chain = TabChain(input);
    EXPECT_EQ(std::count(chain.begin(), chain.end(), input->GetHandle()), 1) << input->GetName();
  }
  EXPECT_EQ(AccessibleName(editor_->选择夹1), L"任务配置页");
  // The tag list reads as a list of rows (drawn by wx, it would be a bare panel).
  for (wxWindow* rows : editor_->采集内容页->超级列表框1->GetChildren()) {
    if (!rows->AcceptsFocus()) continue;
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(rows->GetConnectWidget())),
              ATK_ROLE_LIST);
  }
}

// The box that asks for 测试采集's page address, under the C locale.
TEST_F(AccessibilityTest, InputBoxIsANamedDialogWithChineseButtons) {
  UseChineseTranslations();  // as the window program does at start
  Open();
  const wxString title = L"请输入要测试采集的网址";
  std::string role;
  wxString name, fieldName;
  std::vector<wxString> buttons;
  wxTimer reader;
  reader.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(w);
      if (!dialog || !dialog->IsModal()) continue;
      role = AccessibleRole(dialog);
      name = AccessibleName(dialog);
      for (wxWindow* child : dialog->GetChildren()) {
        if (dynamic_cast<wxTextCtrl*>(child)) fieldName = AccessibleName(child);
      }
      for (wxWindow* button : ButtonsIn(dialog)) {
        buttons.push_back(DrawnButtonLabel(button));
      }
      dialog->EndModal(wxID_CANCEL);
    }
  });
  reader.Start(20);
  EXPECT_FALSE(DefaultInputSeam()(editor_, title).has_value());
  reader.Stop();
  EXPECT_EQ(role, "dialog");
  EXPECT_EQ(name, title);
  EXPECT_EQ(fieldName, title);
  std::sort(buttons.begin(), buttons.end());
  std::vector<wxString> chinese = {L"取消", L"确定"};
  std::sort(chinese.begin(), chinese.end());
  EXPECT_EQ(buttons, chinese);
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
