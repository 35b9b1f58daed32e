// The user's edits of the progress box: the selection giving way to typed,
// pasted or deleted text (straight into the history), the clipboard, and
// the keys that move the caret.
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <algorithm>

#include "app/log_access.hpp"
#include "app/log_view.hpp"
#include "widgets/wx_text.hpp"

namespace xl {
namespace {

// This is checked on both the erased and inserted bytes, so LineIndex::Edited knows whether line
// starts must be rescanned.
bool HasNewline(std::string_view text) {
  return text.find('\n') != std::string_view::npos;
}

// The user's text with every line break as "\r\n", as the run log writes them.
Text WithCrLf(Text text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      // A "\r\n" pair stays one break: "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void LogView::ReplaceSelection(std::string_view gbk) {
  // Only the run history takes edits; a shown tail is left as it is.
  if (!showingLog_) return;
  const std::size_t from = std::min(caret_, anchor_);
  const std::size_t erased = std::max(caret_, anchor_) - from;
  // Deleting with no selection at the end of the text comes here with nothing to do, and nothing
  // changes.
  if (erased == 0 && gbk.empty()) return;
  const std::string_view before = log_.WholeText();
  // This looks at the erased bytes before the edit removes them.
  const bool newlines = HasNewline(before.substr(from, erased)) || HasNewline(gbk);
  // The order matters: the accessible measures the erased characters on the old text, the log is
  // edited, the line index adjusts to the new text, and then the accessible counts the inserted
  // characters on the new text.
  access_->WillEdit(from, erased);
  log_.Edit(from, erased, gbk);
  index_.Edited(log_.WholeText(), from, erased, gbk.size(), newlines);
  // The shown size follows the edit, so Appended later compares against the edited length.
  shownSize_ = log_.WholeText().size();
  access_->Edited(from, gbk.size());
  // The caret ends after the inserted text with no selection; a deletion leaves it where the
  // selection began.
  caret_ = anchor_ = from + gbk.size();
  // A vertical move after an edit measures its column afresh.
  wantedX_ = -1;
  UpdateScrollbars();
  EnsureCaretVisible();
  Refresh();
}

void LogView::WriteText(const wxString& text) {
  // Typed and pasted text is converted to GBK with its line breaks made "\r\n".
  ReplaceSelection(WithCrLf(FromWx(text)));
}

void LogView::DeleteBack() {
  // With no selection, the character before the caret is selected first (a GBK pair or a "\r\n"
  // counts as one), then erased.
  if (caret_ == anchor_) anchor_ = PrevPos(caret_);
  ReplaceSelection("");
}

void LogView::DeleteForward() {
  // This is the same as DeleteBack, but it selects the character after the caret.
  if (caret_ == anchor_) anchor_ = NextPos(caret_);
  ReplaceSelection("");
}

void LogView::Copy() {
  if (caret_ == anchor_) return;
  const std::size_t from = std::min(caret_, anchor_);
  Text bytes(Gbk().substr(from, std::max(caret_, anchor_) - from));
  // NUL bytes go to the clipboard as blanks, as the box draws them, which also keeps them from
  // cutting the text short.
  std::replace(bytes.begin(), bytes.end(), '\0', ' ');  // as shown
  wxClipboardLocker lock;
  // If the clipboard cannot be opened, nothing is copied.
  if (!lock) return;
  wxTheClipboard->SetData(new wxTextDataObject(ToWx(bytes)));
}

void LogView::Cut() {
  if (!showingLog_) return;
  // Cut copies before it erases; with no selection both steps do nothing.
  Copy();
  ReplaceSelection("");
}

void LogView::Paste() {
  if (!showingLog_) return;
  wxString text;
  {
    wxClipboardLocker lock;
    // Only Unicode text is taken; if the clipboard holds anything else, the paste does nothing.
    if (!lock || !wxTheClipboard->IsSupported(wxDF_UNICODETEXT)) return;
    wxTextDataObject data;
    if (!wxTheClipboard->GetData(data)) return;
    text = data.GetText();
  }
  WriteText(text);
}

void LogView::OnKeyDown(wxKeyEvent& e) {
  const int key = e.GetKeyCode();
  const bool shift = e.ShiftDown();
  const bool ctrl = e.ControlDown();
  const std::string_view text = Gbk();
  // This is the caret's line before the key moves it; the Up, Down and page moves count from it.
  const std::size_t line = index_.LineOf(text, caret_);
  const auto toLine = [&](std::size_t target) {
    if (wantedX_ < 0) {
      // The column in pixels is measured only on the first vertical move after a horizontal one,
      // and is kept through the following ones. Moving down from pixel 120 across a short line and
      // on to a long one lands near pixel 120 again.
      wantedX_ = CharX(Decode(LineText(line)), caret_ - index_.LineStart(text, line));
    }
    const int keep = wantedX_;
    MoveCaret(PosAtX(target, keep), shift);
    wantedX_ = keep;
  };
  if (ctrl && !e.AltDown()) {
    switch (key) {
      case 'A':
        SelectAll();
        return;
      case 'C':
      case WXK_INSERT:
        Copy();
        return;
      case 'X':
        Cut();
        return;
      case 'V':
        Paste();
        return;
      case WXK_HOME:
        wantedX_ = -1;
        MoveCaret(0, shift);
        return;
      case WXK_END:
        wantedX_ = -1;
        MoveCaret(text.size(), shift);
        return;
      default:
        break;
    }
  }
  switch (key) {
    case WXK_LEFT:
      wantedX_ = -1;
      // Left with a selection and no Shift collapses the selection to its start instead of
      // stepping; Right collapses it to its end.
      MoveCaret(shift || caret_ == anchor_ ? PrevPos(caret_) : std::min(caret_, anchor_), shift);
      return;
    case WXK_RIGHT:
      wantedX_ = -1;
      MoveCaret(shift || caret_ == anchor_ ? NextPos(caret_) : std::max(caret_, anchor_), shift);
      return;
    case WXK_UP:
      if (line > 0) toLine(line - 1);
      return;
    case WXK_DOWN:
      if (line + 1 < index_.LineCount()) toLine(line + 1);
      return;
    case WXK_PAGEUP: {
      const std::size_t page = LinesOnScreen();
      // PageUp scrolls the view a page and moves the caret the same number of lines, keeping its
      // column.
      ScrollTo(topLine_ > page ? topLine_ - page : 0, xOffset_);
      toLine(line > page ? line - page : 0);
      return;
    }
    case WXK_PAGEDOWN: {
      const std::size_t page = LinesOnScreen();
      ScrollTo(topLine_ + page, xOffset_);
      // The caret line is clamped to the last line; ScrollTo clamps the view itself.
      toLine(std::min(line + page, index_.LineCount() - 1));
      return;
    }
    case WXK_HOME:
      wantedX_ = -1;
      MoveCaret(index_.LineStart(text, line), shift);
      return;
    case WXK_END:
      wantedX_ = -1;
      // End stops before the line's "\r\n", so the caret never stands inside a line break.
      MoveCaret(index_.LineEnd(text, line), shift);
      return;
    case WXK_BACK:
      DeleteBack();
      return;
    case WXK_DELETE:
      if (shift) {
        Cut();
      } else {
        DeleteForward();
      }
      return;
    case WXK_INSERT:
      if (shift) Paste();
      return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      // Enter inserts the run log's own line break.
      ReplaceSelection("\r\n");
      return;
    default:
      // Other keys go on, so printable keys arrive as wxEVT_CHAR in OnChar.
      e.Skip();
      return;
  }
}

void LogView::OnChar(wxKeyEvent& e) {
  const wxChar c = e.GetUnicodeKey();
  // Ctrl combinations, control characters other than tab, and DEL are left to default handling;
  // everything else is typed.
  if (c == WXK_NONE || e.ControlDown() || (c < 0x20 && c != '\t') || c == 0x7F) {
    e.Skip();
    return;
  }
  WriteText(wxString(c));
}

}  // namespace xl
