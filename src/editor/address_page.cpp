#include "editor/address_page.hpp"

#include <climits>

#include "editor/task_editor.hpp"
#include "engine/text_work.hpp"
#include "widgets/wx_text.hpp"

namespace xl {

Text GenerateAddressList(const Text& pattern, std::int64_t first, std::int64_t last,
                         std::int64_t step) {
  if (step < 1) step = 1;
  Text lines;
  for (std::int64_t n = first; n <= last; n += step) {
    lines += ReplaceAll(pattern, kWildcard, IntegerToText(n));
    lines += "\r\n";
    // The next number would pass last; 128 bits, so no pair of numbers overflows.
    if (static_cast<__int128>(last) - n < step) break;
  }
  return lines;
}

std::int64_t GeneratedLineCount(std::int64_t first, std::int64_t last, std::int64_t step) {
  if (step < 1) step = 1;
  if (first > last) return 0;
  const __int128 count = (static_cast<__int128>(last) - first) / step + 1;
  return count > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(count);
}

AddressPage::AddressPage(wxWindow* book, TaskEditor& editor)
    : EditorPage(book, editor, L"第一步：采集网址规则") {
  标签2 = MakeLabel(this, L"标签2", L"采集地址列表：", 8, 8, 100, 20);
  编辑框2 = MakeBox(this, L"编辑框2", 8, 30, 330, 150, BoxStyle::kLines);

  标签5 = MakeLabel(this, L"标签5", L"地址：", 350, 11, 40, 20);
  编辑框5 = MakeBox(this, L"编辑框5", 394, 8, 296, 24);
  标签6 = MakeLabel(this, L"标签6", L"数字变化  从", 350, 43, 76, 20);
  编辑框6 = new IntegerBox(this, 1, INT_MIN, INT_MAX, wxPoint(430, 40), wxSize(56, 24));
  标签6到 = MakeLabel(this, L"标签6到", L"到", 490, 43, 16, 20);
  编辑框7 = new IntegerBox(this, 5, INT_MIN, INT_MAX, wxPoint(510, 40), wxSize(56, 24));
  标签6间隔 = MakeLabel(this, L"标签6间隔", L"间隔倍数", 570, 43, 56, 20);
  编辑框8 = new IntegerBox(this, 1, INT_MIN, INT_MAX, wxPoint(630, 40), wxSize(56, 24));
  const wxString numberNames[] = {L"编辑框6", L"编辑框7", L"编辑框8"};
  IntegerBox* numbers[] = {编辑框6, 编辑框7, 编辑框8};
  for (int i = 0; i < 3; ++i) {
    numbers[i]->SetName(numberNames[i]);
    numbers[i]->SetWindowStyleFlag(numbers[i]->GetWindowStyleFlag() | wxTE_CENTRE);
  }
  编辑框9 =
      MakeBox(this, L"编辑框9", 350, 74, 200, 24, BoxStyle::kReadOnly, L"可用通配符：  （**）  ");
  按钮1 = new wxButton(this, wxID_ANY, L"生成列表", wxPoint(560, 72), wxSize(100, 28), 0,
                       wxDefaultValidator, L"按钮1");

  标签3 = MakeLabel(this, L"标签3", L"地\r\n址\r\n开\r\n始\r\n字\r\n符\r\n串", 8, 188, 16, 130);
  编辑框3 = MakeBox(this, L"编辑框3", 28, 188, 150, 130, BoxStyle::kLines);
  标签4 = MakeLabel(this, L"标签4", L"地\r\n址\r\n结\r\n束\r\n字\r\n符\r\n串", 186, 188, 16, 130);
  编辑框4 = MakeBox(this, L"编辑框4", 206, 188, 150, 130, BoxStyle::kLines);

  标签15 = MakeLabel(this, L"标签15", L"地址前缀：", 370, 113, 64, 20);
  编辑框15 = MakeBox(this, L"编辑框15", 440, 110, 250, 24);
  标签16 = MakeLabel(this, L"标签16", L"地址后缀：", 370, 145, 64, 20);
  编辑框16 = MakeBox(this, L"编辑框16", 440, 142, 250, 24);
  按钮7 = new wxButton(this, wxID_ANY, L"测  试", wxPoint(440, 176), wxSize(100, 28), 0,
                       wxDefaultValidator, L"按钮7");

  SetAccessibleName(编辑框2, L"采集地址列表：");
  SetAccessibleName(编辑框5, L"地址：");
  SetAccessibleName(编辑框6, L"数字变化从");
  SetAccessibleName(编辑框7, L"到");
  SetAccessibleName(编辑框8, L"间隔倍数");
  SetAccessibleName(编辑框9, L"可用通配符");
  SetAccessibleName(编辑框3, L"地址开始字符串");
  SetAccessibleName(编辑框4, L"地址结束字符串");
  SetAccessibleName(编辑框15, L"地址前缀：");
  SetAccessibleName(编辑框16, L"地址后缀：");

  按钮1->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { GenerateList(); });
  按钮7->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { TestAddresses(); });
  编辑框9->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
    CopyWildcard();
    e.Skip();
  });
}

void AddressPage::Load(const TaskRecord& task) {
  SetBoxText(编辑框2, task.zjUrl);
  SetBoxText(编辑框3, task.zjUrlStart);
  SetBoxText(编辑框4, task.zjUrlEnd);
  SetBoxText(编辑框5, task.zjUrlb);
  SetBoxText(编辑框15, task.zjprefix);
  SetBoxText(编辑框16, task.zjsuffix);
}

void AddressPage::Write(TaskRecord& task) const {
  task.zjUrl = BoxText(编辑框2);
  task.zjUrlStart = BoxText(编辑框3);
  task.zjUrlEnd = BoxText(编辑框4);
  task.zjUrlb = BoxText(编辑框5);
  task.zjprefix = BoxText(编辑框15);
  task.zjsuffix = BoxText(编辑框16);
}

void AddressPage::GenerateList() {
  const Text pattern = BoxText(编辑框5);
  if (Find(pattern, kWildcard) == kNotFound) {
    editor_.Message(L"地址没有输入通配符 （**） ");
    return;
  }
  const std::int64_t first = ToInteger(BoxText(编辑框6));
  const std::int64_t last = ToInteger(BoxText(编辑框7));
  const std::int64_t step = ToInteger(BoxText(编辑框8));
  if (GeneratedLineCount(first, last, step) > kMostGeneratedLines) {
    editor_.Message(L"生成的地址太多：一次最多生成 100000 行，请缩小数字范围");
    return;
  }
  const Text lines = GenerateAddressList(pattern, first, last, step);
  if (lines.empty()) return;
  // One append for all lines: a long list costs one redraw, not one per line.
  wxString text = ToWx(lines);
  text.Replace("\r\n", "\n");
  // A last line typed without a line break keeps its own line.
  const wxString before = 编辑框2->GetValue();
  if (!before.empty() && !before.EndsWith("\n") && !before.EndsWith("\r")) text.Prepend("\n");
  编辑框2->AppendText(text);
  // The list grows in a box the focus is not in.
  editor_.Announce(
      L"生成列表：" +
      wxString::Format("%lld", static_cast<long long>(GeneratedLineCount(first, last, step))) +
      L" 个地址，" + ResultStart(lines));
}

void AddressPage::CopyWildcard() {
  PutOnClipboard(ToWx(kWildcard));
}

void AddressPage::TestAddresses() {
  const TextList lines = ListPageAddresses(BoxText(编辑框2));
  if (lines.empty()) return;
  const std::optional<Text> page = editor_.FetchPage(Text(lines.front()));
  if (!page) return;  // the window was closed while the page was on its way
  const TextList addresses =
      Split(ExtractAddresses(*page, BoxText(编辑框3), BoxText(编辑框4)), "\r\n");
  // The count first, so a page that yields nothing still says so.
  Text shown = "采集到 " + IntegerToText(static_cast<std::int64_t>(addresses.size())) + " 个地址";
  if (page->empty()) shown += "（第一个列表页没有取得内容）";
  if (!addresses.empty()) shown += "\r\n";
  for (const std::string_view address : addresses) {
    shown += Join({BoxText(编辑框15), address, BoxText(编辑框16), "\r\n"});
  }
  editor_.Announce(L"测试：" + ResultStart(shown));
  editor_.Message(ToWx(shown), TestResultTitle());
}

}  // namespace xl
