/*
 * Cuts a result value to a short head and shows it in a modal box. ResultHead trims the value
 * without splitting a two-byte character, and ResultNote states how long the value is and how much
 * is shown. ResultBox lays out that note, the head in a read-only box, and an OK button;
 * DefaultResultSeam opens one modally.
 */
#include "editor/result_box.hpp"

#include <wx/sizer.h>

#include <algorithm>

#include "widgets/accessible_name.hpp"
#include "widgets/wx_text.hpp"

namespace xl {

Text ResultHead(std::string_view value) {
  std::size_t end = 0;
  while (end < value.size()) {
    // A byte of 0x80 or above starts a two-byte character, so both bytes are taken together. If a
    // lead byte sits at 65535, 65535 + 2 passes the limit and the head stops at 65535.
    const std::size_t step = static_cast<unsigned char>(value[end]) >= 0x80 ? 2 : 1;
    if (end + step > kShownResultBytes) break;
    end += step;
  }
  // The value may end on a lone lead byte, which makes end one past size; for a 3-byte value whose
  // last byte is a lead byte, end becomes 4 and is cut back to 3.
  return Text(value.substr(0, std::min(end, value.size())));
}

Text ResultNote(std::size_t total, std::size_t shown) {
  Text note = "共 " + IntegerToText(static_cast<std::int64_t>(total)) + " 字节";
  if (shown < total) {
    note += "，下面只显示前 " + IntegerToText(static_cast<std::int64_t>(shown)) + " 字节";
  }
  return note;
}

ResultBox::ResultBox(wxWindow* parent, const wxString& title, std::string_view value)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER, L"结果") {
  const Text head = ResultHead(value);
  标签长度 = new wxStaticText(this, wxID_ANY, ToWx(ResultNote(value.size(), head.size())),
                              wxDefaultPosition, wxDefaultSize, 0, L"标签长度");
  wxString shown = ToWx(head);
  shown.Replace("\r\n", "\n");
  结果框 = new wxTextCtrl(
      this, wxID_ANY, shown, wxDefaultPosition, wxSize(520, 300),
      wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxVSCROLL | wxTE_DONTWRAP | wxBORDER_SUNKEN,
      wxDefaultValidator, L"结果框");
  SetAccessibleName(结果框, title);
  确定按钮 = new wxButton(this, wxID_OK, L"确定", wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, L"确定按钮");
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(标签长度, 0, wxLEFT | wxRIGHT | wxTOP, 10);
  column->Add(结果框, 1, wxEXPAND | wxALL, 10);
  column->Add(确定按钮, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(column);
  SetAffirmativeId(wxID_OK);
  // Escape ends the box with the same id as OK, so closing it never reads as a refusal.
  SetEscapeId(wxID_OK);
  确定按钮->SetDefault();
  结果框->SetFocus();
  CentreOnParent();
}

ResultSeam DefaultResultSeam() {
  return [](wxWindow* parent, std::string_view value, const wxString& title) {
    ResultBox box(parent, title, value);
    box.ShowModal();
  };
}

}  // namespace xl
