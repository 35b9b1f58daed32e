#include "app/text_box.hpp"

#include <malloc.h>
#include <wx/settings.h>

#include <algorithm>

#include "app/wx_text.hpp"
#include "text/encoding.hpp"

namespace xl {
namespace {

// A long history goes to the view in pieces of about this size, cut after a
// line break (never inside a GBK character: a trail byte is never "\n").
constexpr std::size_t kPiece = 1 << 20;
// The changes reported: those the user's edits make.
constexpr int kEditEvents = wxSTC_MOD_INSERTTEXT | wxSTC_MOD_DELETETEXT;

}  // namespace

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
  // Every change of a history that only grows would be kept for undo.
  SetUndoCollection(false);
  SetLayoutCache(wxSTC_CACHE_PAGE);
  SetModEventMask(kEditEvents);
  Bind(wxEVT_STC_MODIFIED, [this](wxStyledTextEvent& e) {
    if (!programEdit_ &&
        (e.GetModificationType() & (wxSTC_MOD_INSERTTEXT | wxSTC_MOD_DELETETEXT)) && onUserEdit) {
      onUserEdit();
    }
    e.Skip();
  });
}

std::vector<std::string> TextBox::Pieces(std::string_view gbk) {
  std::vector<std::string> pieces;
  while (!gbk.empty()) {
    std::size_t cut = gbk.size();
    if (cut > kPiece) {
      const std::size_t lineEnd = gbk.rfind('\n', kPiece);
      cut = lineEnd == std::string_view::npos ? kPiece : lineEnd + 1;
    }
    // The box cannot hold a zero byte: it shows a blank in its place (the
    // history and 日志.log keep the byte).
    std::string piece(gbk.substr(0, cut));
    std::replace(piece.begin(), piece.end(), '\0', ' ');
    pieces.push_back(Utf8ForDisplay(piece));
    gbk.remove_prefix(cut);
  }
  return pieces;
}

void TextBox::SetPieces(std::vector<std::string> pieces) {
  std::size_t total = 0;
  for (const std::string& piece : pieces) total += piece.size();
  programEdit_ = true;
  // No change events while the history goes in: each would carry its text,
  // converted, to handlers that do not need it.
  SetModEventMask(0);
  ClearAll();
  Allocate(static_cast<int>(std::min<std::size_t>(total + 1, 1u << 30)));
  for (std::string& piece : pieces) {
    AppendTextRaw(piece.data(), static_cast<int>(piece.size()));
    std::string().swap(piece);  // each piece freed once it is in the view
  }
  SetModEventMask(kEditEvents);
  programEdit_ = false;
  // The pieces' memory goes back to the system rather than staying with the
  // allocator beside a history that may be hundreds of megabytes.
  malloc_trim(0);
  GotoPos(GetLength());
  ScrollToEnd();
}

void TextBox::SetGbk(std::string_view gbk) {
  SetPieces(Pieces(gbk));
}

void TextBox::AppendGbk(std::string_view gbk) {
  if (gbk.empty()) return;
  const bool follow = ShowsEnd();
  // A caret at the end stays there, so what the user types next follows
  // the new lines rather than landing among them.
  const bool caretAtEnd = GetSelectionStart() == GetLength() && GetSelectionEnd() == GetLength();
  const std::string utf8 = Utf8ForDisplay(gbk);
  programEdit_ = true;
  AppendTextRaw(utf8.data(), static_cast<int>(utf8.size()));
  programEdit_ = false;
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
