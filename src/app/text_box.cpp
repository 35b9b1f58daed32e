#include "app/text_box.hpp"

#include <wx/settings.h>

#include <algorithm>

#include "app/wx_text.hpp"
#include "text/encoding.hpp"

namespace xl {

TextBox::TextBox(wxWindow* parent, const wxPoint& pos, const wxSize& size, bool wrap)
    : wxStyledTextCtrl(parent, wxID_ANY, pos, size, wxBORDER_SUNKEN) {
  // A plain text box: the system font, no margins, no folding, no lexer.
  StyleSetFont(wxSTC_STYLE_DEFAULT, wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  StyleClearAll();
  for (int margin = 0; margin < 5; ++margin) SetMarginWidth(margin, 0);
  SetMarginLeft(2);
  SetCodePage(wxSTC_CP_UTF8);
  SetEOLMode(wxSTC_EOL_CRLF);  // Enter starts a line as the run log writes it
  SetWrapMode(wrap ? wxSTC_WRAP_WORD : wxSTC_WRAP_NONE);
  SetUseHorizontalScrollBar(!wrap);
  SetScrollWidthTracking(true);
  SetScrollWidth(1);
  // Every appended line would be kept for undo.
  SetUndoCollection(false);
  SetLayoutCache(wxSTC_CACHE_PAGE);
  // No change events: nothing listens to them.
  SetModEventMask(0);
}

void TextBox::SetGbk(std::string_view gbk) {
  std::string utf8 = Utf8ForDisplay(gbk);
  // The box cannot hold a zero byte: it shows a blank in its place.
  std::replace(utf8.begin(), utf8.end(), '\0', ' ');
  ClearAll();
  AppendTextRaw(utf8.data(), static_cast<int>(utf8.size()));
  GotoPos(GetLength());
  ScrollToEnd();
}

void TextBox::AppendGbk(std::string_view gbk) {
  if (gbk.empty()) return;
  const bool follow = ShowsEnd();
  // A caret at the end stays there, so what the user types next follows
  // the new lines rather than landing among them.
  const bool caretAtEnd = GetSelectionStart() == GetLength() && GetSelectionEnd() == GetLength();
  std::string utf8 = Utf8ForDisplay(gbk);
  std::replace(utf8.begin(), utf8.end(), '\0', ' ');
  AppendTextRaw(utf8.data(), static_cast<int>(utf8.size()));
  if (caretAtEnd) SetEmptySelection(GetLength());
  if (follow) ScrollToEnd();
}

Text TextBox::Gbk() {
  const wxCharBuffer utf8 = GetTextRaw();
  return Utf8ToGbkText(std::string_view(utf8.data(), utf8.length()));
}

bool TextBox::ShowsEnd() {
  const int lastLine = GetLineCount() - 1;
  const int lastShown = VisibleFromDocLine(lastLine) + WrapCount(lastLine) - 1;
  return GetFirstVisibleLine() + LinesOnScreen() > lastShown;
}

void TextBox::ScrollToEnd() {
  const int lastLine = GetLineCount() - 1;
  const int lastShown = VisibleFromDocLine(lastLine) + WrapCount(lastLine);
  SetFirstVisibleLine(std::max(0, lastShown - LinesOnScreen()));
}

}  // namespace xl
