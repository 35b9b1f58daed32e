// "第一步：采集网址规则": the list generator, the wildcard on the clipboard and
// the address test against a local server.
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "editor_fixture.hpp"
#include "text/encoding.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace {

// One generator case: the pattern typed into 编辑框5, the first, last and step numbers as typed, and
// the exact lines expected to be appended, each ended by "\r\n".
struct GeneratorCase {
  const char* name;
  const char* pattern;
  const char* first;
  const char* last;
  const char* step;
  const char* lines;
};

// Each parameter gets a fresh editor through EditorTest's SetUp.
class GeneratorTest : public EditorTest, public ::testing::WithParamInterface<GeneratorCase> {};

TEST_P(GeneratorTest, AppendsOneLinePerNumber) {
  const GeneratorCase& c = GetParam();
  Open();
  AddressPage* page = editor_->采集网址页;
  // The box starts with "old\r\n" to show the lines are appended after existing text and do not
  // replace it.
  SetBoxText(page->编辑框2, "old\r\n");
  SetBoxText(page->编辑框5, c.pattern);
  SetBoxText(page->编辑框6, c.first);
  SetBoxText(page->编辑框7, c.last);
  SetBoxText(page->编辑框8, c.step);
  page->GenerateList();
  EXPECT_TRUE(messages_.empty());
  // e.g. stepOfThree from 1 to 10 gives 1, 4, 7 and 10, stopping because 13 is past the last
  // number.
  EXPECT_EQ(BoxText(page->编辑框2), std::string("old\r\n") + c.lines);
}

// firstAboveLast appends nothing; a step of 0 or below counts as 1; every wildcard in the pattern
// is replaced, so "（**）/list_（**）" from 1 to 2 gives "1/list_1" and "2/list_2".
INSTANTIATE_TEST_SUITE_P(
    Lists, GeneratorTest,
    ::testing::Values(
        GeneratorCase{"oneToFive", "http://a/（**）.html", "1", "5", "1",
                      "http://a/1.html\r\nhttp://a/2.html\r\nhttp://a/3.html\r\nhttp://a/4.html\r\n"
                      "http://a/5.html\r\n"},
        GeneratorCase{"eightToTwelveNoLeadingZeros", "p（**）", "8", "12", "1",
                      "p8\r\np9\r\np10\r\np11\r\np12\r\n"},
        GeneratorCase{"firstEqualsLast", "p（**）", "7", "7", "1", "p7\r\n"},
        GeneratorCase{"firstAboveLast", "p（**）", "6", "5", "1", ""},
        GeneratorCase{"wildcardTwice", "（**）/list_（**）", "1", "2", "1",
                      "1/list_1\r\n2/list_2\r\n"},
        GeneratorCase{"negativeNumbers", "p（**）", "-1", "1", "1", "p-1\r\np0\r\np1\r\n"},
        GeneratorCase{"stepOfThree", "p（**）", "1", "10", "3", "p1\r\np4\r\np7\r\np10\r\n"},
        GeneratorCase{"stepZeroCountsAsOne", "p（**）", "1", "3", "0", "p1\r\np2\r\np3\r\n"},
        GeneratorCase{"stepNegativeCountsAsOne", "p（**）", "1", "2", "-4", "p1\r\np2\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The wildcard needs full-width parentheses; each of the three patterns gives the same message,
// one per call, and the list stays empty.
TEST_F(EditorTest, GeneratorWithoutWildcardReportsAndAppendsNothing) {
  Open();
  AddressPage* page = editor_->采集网址页;
  // ASCII parentheses are no wildcard.
  for (const char* pattern : {"http://a/(**).html", "http://a/1.html", ""}) {
    SetBoxText(page->编辑框5, pattern);
    page->GenerateList();
  }
  const Shown shown{L"地址没有输入通配符 （**） ", L"信息："};
  EXPECT_EQ(messages_, (std::vector<Shown>{shown, shown, shown}));
  EXPECT_EQ(BoxText(page->编辑框2), "");
}

// From -2147483648 to 2147483647 there are 4294967296 numbers, far beyond the 100000-line limit,
// so only the message appears and nothing is appended.
TEST_F(EditorTest, GeneratorRefusesARangeTooLongToShow) {
  Open();
  AddressPage* page = editor_->采集网址页;
  SetBoxText(page->编辑框5, "p（**）");
  SetBoxText(page->编辑框6, "-2147483648");
  SetBoxText(page->编辑框7, "2147483647");
  page->GenerateList();
  EXPECT_EQ(
      messages_,
      (std::vector<Shown>{{L"生成的地址太多：一次最多生成 100000 行，请缩小数字范围", L"信息："}}));
  EXPECT_EQ(BoxText(page->编辑框2), "");
  // The most lines there may be are generated.
  messages_.clear();
  SetBoxText(page->编辑框6, "1");
  SetBoxText(page->编辑框7, "100000");
  page->GenerateList();
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(Split(BoxText(page->编辑框2), "\r\n").size(), 100000u);
}

// The generated lines start on a line of their own whatever the box ends in.
TEST_F(EditorTest, GeneratedLinesStartOnANewLine) {
  // Each case pairs the box text as typed with the whole text expected after one generation: a
  // missing last line break is added and a lone "\n" becomes "\r\n".
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"", "p1\r\n"},
      {L"http://x/a.html", "http://x/a.html\r\np1\r\n"},
      {L"http://x/a.html\n", "http://x/a.html\r\np1\r\n"},
      {L"a\nb", "a\r\nb\r\np1\r\n"},
  };
  Open();
  AddressPage* page = editor_->采集网址页;
  SetBoxText(page->编辑框5, "p（**）");
  // Only the last number is set to 1; the expected texts show the run starts at 1, so each
  // generation adds the single line "p1".
  SetBoxText(page->编辑框7, "1");
  for (const auto& [typed, expected] : cases) {
    // SetValue puts in the wide text exactly as typed, lone "\n" included.
    page->编辑框2->SetValue(typed);  // as typed, the last line maybe unterminated
    page->GenerateList();
    EXPECT_EQ(BoxText(page->编辑框2), expected) << wxString(typed);
  }
}

TEST_F(EditorTest, GeneratorTwiceAppendsTheLinesTwice) {
  Open();
  AddressPage* page = editor_->采集网址页;
  SetBoxText(page->编辑框5, "p（**）");
  SetBoxText(page->编辑框7, "2");
  // The click goes through the button's own event handling, so the binding of 按钮1 is tested too;
  // two clicks give p1 and p2 twice.
  wxCommandEvent click(wxEVT_BUTTON, page->按钮1->GetId());
  click.SetEventObject(page->按钮1);
  page->按钮1->ProcessWindowEvent(click);
  page->按钮1->ProcessWindowEvent(click);
  EXPECT_EQ(BoxText(page->编辑框2), "p1\r\np2\r\np1\r\np2\r\n");
}

TEST_F(EditorTest, DoubleClickPutsTheWildcardOnTheClipboard) {
  Open();
  {
    wxClipboardLocker lock;
    ASSERT_TRUE(!!lock);
    // Other text is put on the clipboard first, to show the double click replaces it.
    wxTheClipboard->SetData(new wxTextDataObject(L"something else"));
  }
  wxTextCtrl* box = editor_->采集网址页->编辑框9;
  wxMouseEvent dclick(wxEVT_LEFT_DCLICK);
  dclick.SetEventObject(box);
  // The double click on 编辑框9 must copy only the wildcard while the box keeps its full text.
  box->ProcessWindowEvent(dclick);
  wxTextDataObject data;
  {
    wxClipboardLocker lock;
    ASSERT_TRUE(!!lock);
    ASSERT_TRUE(wxTheClipboard->IsSupported(wxDF_UNICODETEXT));
    ASSERT_TRUE(wxTheClipboard->GetData(data));
  }
  EXPECT_EQ(data.GetText(), L"（**）");
  EXPECT_EQ(BoxText(box), "可用通配符：  （**）  ");
  EXPECT_TRUE(messages_.empty());
}

// A list page with three article links (one repeated), in GBK and in UTF-8.
const char kListPage[] =
    "<html>文章列表<a href=\"/a/1.html\">一</a><a href=\"/a/2.html\">二</a>"
    "<a href=\"/a/1.html\">一</a><a href=\"/a/3.html\">三</a></html>";

class AddressTestTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    server_.Server().Get("/gbk.html", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(kListPage, "text/html");
    });
    server_.Server().Get("/utf8.html", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(GbkTextToUtf8(kListPage), "text/html; charset=utf-8");
    });
    server_.Server().Get("/lf.html", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("<li>\n<a href=\"/1.html\">\n<li>\n<a href=\"/2.html\">", "text/html");
    });
    // The routes are registered before Start so they exist when the first request arrives.
    server_.Start();
    Open();
    page_ = editor_->采集网址页;
    SetBoxText(page_->编辑框15, "http://site");
    SetBoxText(page_->编辑框16, "#s");
  }
  LocalServer server_;
  AddressPage* page_ = nullptr;
};

// The second address, on port 1, is never fetched since only the first line is tested; the
// repeated /a/1.html link appears once, giving 3 addresses.
TEST_F(AddressTestTest, GbkPageShowsEachAddressOnceWithPrefixAndSuffix) {
  SetBoxText(page_->编辑框2, server_.Url("/gbk.html") + "\r\nhttp://127.0.0.1:1/never");
  SetBoxText(page_->编辑框3, "<a href=\"");
  SetBoxText(page_->编辑框4, "\">");
  page_->TestAddresses();
  EXPECT_EQ(
      messages_,
      (std::vector<Shown>{{L"采集到 3 个地址\nhttp://site/a/1.html#s\nhttp://site/a/2.html#s\n"
                           L"http://site/a/3.html#s\n",
                           L"测试结果"}}));
}

TEST_F(AddressTestTest, Utf8PageIsDecodedWhenUtf8IsSelected) {
  SetBoxText(page_->编辑框2, server_.Url("/utf8.html"));
  // Chinese start and end texts only match decoded text.
  SetBoxText(page_->编辑框3, "\">");
  SetBoxText(page_->编辑框4, "</a>");
  // Selection 1 makes the page decoded as UTF-8, so the link texts between "\">" and "</a>" come
  // out as the Chinese characters, shown with prefix and suffix.
  editor_->组合框1->SetSelection(1);
  page_->TestAddresses();
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"采集到 3 个地址\nhttp://site一#s\nhttp://site二#s\n"
                                            L"http://site三#s\n",
                                            L"测试结果"}}));
}

// With the default selection the same UTF-8 page gives no addresses.
TEST_F(AddressTestTest, Utf8PageWithGb2312SelectedFindsNothing) {
  SetBoxText(page_->编辑框2, server_.Url("/utf8.html"));
  SetBoxText(page_->编辑框3, "\">");
  SetBoxText(page_->编辑框4, "</a>");
  page_->TestAddresses();
  EXPECT_EQ(messages_, (std::vector<Shown>{{L"采集到 0 个地址", L"测试结果"}}));
}

// The markers are typed with Enter, so they hold "\r\n"; a page served with
// "\n" line breaks is cut as a run cuts it.
TEST_F(AddressTestTest, TypedLineBreakMatchesAnLfPage) {
  SetBoxText(page_->编辑框2, server_.Url("/lf.html"));
  // The markers hold a lone "\n", as the page does; the suffix is cleared so results end in
  // ".html".
  page_->编辑框3->SetValue(L"<li>\n<a href=\"");
  page_->编辑框4->SetValue(L"\"");
  SetBoxText(page_->编辑框16, "");
  page_->TestAddresses();
  EXPECT_EQ(messages_,
            (std::vector<Shown>{
                {L"采集到 2 个地址\nhttp://site/1.html\nhttp://site/2.html\n", L"测试结果"}}));
}

TEST_F(AddressTestTest, EmptyListDoesNothingAndAFailedFetchSaysSo) {
  // With 编辑框2 empty nothing is fetched and no message is shown.
  page_->TestAddresses();
  EXPECT_TRUE(messages_.empty());
  SetBoxText(page_->编辑框3, "<a href=\"");
  SetBoxText(page_->编辑框4, "\">");
  // Only the first line is tested: the good page after it is never used.
  struct Case {
    const char* name;
    Text first;
  };
  // An empty first line, a port with nothing listening and a 404 each give the same message, even
  // though the good page follows on the next line.
  const Case cases[] = {
      {"empty first line", ""},
      {"unreachable", "http://127.0.0.1:1/list.html"},
      {"404 with no page", server_.Url("/missing.html")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    SetBoxText(page_->编辑框2, c.first + "\r\n" + server_.Url("/gbk.html"));
    page_->TestAddresses();
    EXPECT_EQ(messages_,
              (std::vector<Shown>{{L"采集到 0 个地址（第一个列表页没有取得内容）", L"测试结果"}}));
  }
}

TEST_F(EditorTest, AReplyAfterTheWindowWasClosedDoesNothing) {
  LocalServer server;
  std::atomic<bool> release{false};
  // The handler holds its reply for up to 500 × 10 ms = 5 s unless release is set, keeping the
  // fetch in flight.
  server.Server().Get("/slow.html", [&](const httplib::Request&, httplib::Response& r) {
    for (int i = 0; i < 500 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.set_content("<a href=\"x\">", "text/html");
  });
  server.Start();
  Open();
  AddressPage* page = editor_->采集网址页;
  SetBoxText(page->编辑框2, server.Url("/slow.html"));
  SetBoxText(page->编辑框3, "<a href=\"");
  SetBoxText(page->编辑框4, "\">");
  // "取消" while the page is on its way: the window pumps events during the fetch.
  bool cancelled = false;
  // This runs while TestAddresses pumps events during the fetch: it closes the editor and then
  // lets the server answer, so the reply arrives after the window is gone and must show nothing.
  editor_->CallAfter([&] {
    editor_->Cancel();
    cancelled = true;
    release = true;
  });
  page->TestAddresses();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(editor_->IsOpen());
  EXPECT_TRUE(messages_.empty());
}

}  // namespace
}  // namespace xl::testing
