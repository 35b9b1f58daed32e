// "第一步：采集网址规则": the address rules of a task and their three tools,
// the list generator, the wildcard box and the address test. None of the
// tools writes to the database.
#pragma once

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "editor/editor_page.hpp"
#include "widgets/integer_box.hpp"

namespace xl {

// The wildcard of an address pattern: full-width parentheses around two
// ASCII asterisks.
inline constexpr const char* kWildcard = "（**）";

// The generated lines for a pattern holding the wildcard: the numbers first,
// first + step, ... while not beyond last, each line ending in "\r\n". A step
// of 0 or below counts as 1; first > last gives "".
// Most lines one "生成列表" appends: a mistyped range must not freeze the window.
inline constexpr std::int64_t kMostGeneratedLines = 100000;

Text GenerateAddressList(const Text& pattern, std::int64_t first, std::int64_t last,
                         std::int64_t step);
// How many lines that gives (saturating far above kMostGeneratedLines).
std::int64_t GeneratedLineCount(std::int64_t first, std::int64_t last, std::int64_t step);

class AddressPage final : public EditorPage {
 public:
  AddressPage(wxWindow* book, TaskEditor& editor);
  void Load(const TaskRecord& task) override;
  void Write(TaskRecord& task) const override;

  // "生成列表": appends the generated lines to 编辑框2, or reports a pattern
  // without the wildcard.
  void GenerateList();
  // Double click on 编辑框9: the wildcard onto the clipboard.
  void CopyWildcard();
  // "测  试": the addresses a run would take from the first list page.
  void TestAddresses();

  wxStaticText* 标签2 = nullptr;
  wxTextCtrl* 编辑框2 = nullptr;
  wxStaticText* 标签5 = nullptr;
  wxTextCtrl* 编辑框5 = nullptr;
  wxStaticText* 标签6 = nullptr;
  wxStaticText* 标签6到 = nullptr;
  wxStaticText* 标签6间隔 = nullptr;
  IntegerBox* 编辑框6 = nullptr;
  IntegerBox* 编辑框7 = nullptr;
  IntegerBox* 编辑框8 = nullptr;
  wxTextCtrl* 编辑框9 = nullptr;
  wxButton* 按钮1 = nullptr;
  wxStaticText* 标签3 = nullptr;
  wxTextCtrl* 编辑框3 = nullptr;
  wxStaticText* 标签4 = nullptr;
  wxTextCtrl* 编辑框4 = nullptr;
  wxStaticText* 标签15 = nullptr;
  wxTextCtrl* 编辑框15 = nullptr;
  wxStaticText* 标签16 = nullptr;
  wxTextCtrl* 编辑框16 = nullptr;
  wxButton* 按钮7 = nullptr;
};

}  // namespace xl
