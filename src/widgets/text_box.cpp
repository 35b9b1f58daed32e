#include "widgets/text_box.hpp"

#include <wx/settings.h>

#include <algorithm>

#include "text/encoding.hpp"
#include "widgets/text_access.hpp"
#include "widgets/wx_text.hpp"

namespace xl {

// Offsets in characters over the box's UTF-8 buffer, read in place.
class TextBoxAccess : public AccessibleText {
 public:
  explicit TextBoxAccess(TextBox& box) : AccessibleText(&box), box_(box) {}

  // A change event of the box: the map forgets what changed, a reader hears of it.
  void Modified(wxStyledTextEvent& e) {
    const auto from = static_cast<std::size_t>(e.GetPosition());
    const auto length = static_cast<std::size_t>(e.GetLength());
    if (e.GetModificationType() & wxSTC_MOD_BEFOREDELETE) {
      if (!Made()) return;
      const std::size_t first = map_.CharOf(Buffer(), from);
      SendErased(first, map_.CharOf(Buffer(), from + length) - first);
    } else if (e.GetModificationType() & wxSTC_MOD_DELETETEXT) {
      map_.ChangedFrom(from);
    } else if (e.GetModificationType() & wxSTC_MOD_INSERTTEXT) {
      map_.ChangedFrom(from);
      if (!Made()) return;
      const std::size_t first = map_.CharOf(Buffer(), from);
      SendInserted(first, map_.CharOf(Buffer(), from + length) - first);
    }
  }
  void CaretMoved() {
    if (Made()) SendCaretMoved(Caret());
  }

  std::size_t CharCount() override { return map_.CharCount(Buffer()); }
  std::string Text(std::size_t from, std::size_t to) override {
    to = std::min(to, from + kMostChars);
    if (to <= from) return {};
    const std::string_view text = Buffer();
    const std::size_t first = map_.ByteOf(text, from);
    return std::string(text.substr(first, map_.ByteOf(text, to) - first));
  }
  std::size_t Caret() override {
    return map_.CharOf(Buffer(), static_cast<std::size_t>(box_.GetCurrentPos()));
  }
  void SetCaret(std::size_t ch) override {
    box_.GotoPos(static_cast<int>(map_.ByteOf(Buffer(), ch)));
  }
  std::pair<std::size_t, std::size_t> LineAround(std::size_t ch) override {
    const std::string_view text = Buffer();
    const int line = box_.LineFromPosition(static_cast<int>(map_.ByteOf(text, ch)));
    const int next =
        line + 1 < box_.GetLineCount() ? box_.PositionFromLine(line + 1) : box_.GetLength();
    return {map_.CharOf(text, static_cast<std::size_t>(box_.PositionFromLine(line))),
            map_.CharOf(text, static_cast<std::size_t>(next))};
  }
  std::pair<std::size_t, std::size_t> Selection() override {
    const std::string_view text = Buffer();
    return {map_.CharOf(text, static_cast<std::size_t>(box_.GetSelectionStart())),
            map_.CharOf(text, static_cast<std::size_t>(box_.GetSelectionEnd()))};
  }
  bool Editable() override { return box_.IsEditable(); }

 private:
  // The box's own buffer, without a copy (valid until its next change).
  std::string_view Buffer() const {
    const char* bytes = box_.GetCharacterPointer();
    return bytes ? std::string_view(bytes, static_cast<std::size_t>(box_.GetLength()))
                 : std::string_view();
  }

  TextBox& box_;
  CharMap map_{Utf8CharWidth};
};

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
  // Change events only for a screen reader's text interface.
  SetModEventMask(wxSTC_MOD_INSERTTEXT | wxSTC_MOD_BEFOREDELETE | wxSTC_MOD_DELETETEXT);
  access_ = std::make_shared<TextBoxAccess>(*this);
  const std::weak_ptr<TextBoxAccess> weak = access_;
  Bind(wxEVT_STC_MODIFIED, [weak](wxStyledTextEvent& e) {
    if (auto access = weak.lock()) access->Modified(e);
    e.Skip();
  });
  Bind(wxEVT_STC_UPDATEUI, [weak](wxStyledTextEvent& e) {
    if (auto access = weak.lock(); access && (e.GetUpdated() & wxSTC_UPDATE_SELECTION)) {
      access->CaretMoved();
    }
    e.Skip();
  });
}

// The accessible reads nothing from here on, while the box is taken apart.
TextBox::~TextBox() {
  access_.reset();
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
