// LogView: the progress box, drawn straight from the run history
// (ProgressLog's GBK text) without a copy of it, so a history of any length
// costs the view a small line index and opens, grows and closes at once.
//
// Only the lines on screen are laid out and converted for drawing; zero
// bytes and other control bytes are drawn as blanks (the history keeps
// them). The view opens at the end, follows new lines while the user is at
// the end and stays put while they read further up.
//
// The user edits the history itself: typing (input-method commits
// included), Enter ("\r\n"), Backspace/Delete, cut and paste go straight to
// ProgressLog::Edit, always at character starts. Characters without a GBK
// form become "&#N;".
//
// While the history loads (on another thread), the view shows a given text
// (the file's last lines) and takes no edits; ShowLog then switches to the
// history. The view never reads the history before ShowLog.
//
// Window thread only.
#pragma once

#include <wx/font.h>
#include <wx/window.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "app/log_lines.hpp"
#include "engine/progress_log.hpp"
#include "text/text.hpp"

namespace xl {

class LogAccess;

// The text interface for screen readers: log_access.hpp.
class LogView : public wxWindow {
 public:
  LogView(wxWindow* parent, const wxPoint& pos, const wxSize& size, ProgressLog& log);
  ~LogView() override;

  // Shows text read-only (no edits) until ShowLog; the view is at its end.
  void ShowTail(Text tail);
  // From now on the view shows and edits the history, at its end. index:
  // the history's line index, if made already (on the loading thread).
  void ShowLog(LineIndex index);
  void ShowLog() { ShowLog(LineIndex(log_.WholeText())); }
  // The history grew at its end (ProgressLog::Append): draws the new lines
  // and follows them when the last line was on screen. A caret at the end
  // stays at the end, so what the user types next follows the new lines.
  void Appended();

  // What the view shows, as GBK bytes, and as a widget string (zero bytes
  // as blanks, bytes that are not GBK as Latin-1).
  std::string_view Gbk() const;
  wxString GetValue() const;
  std::size_t GetLength() const { return Gbk().size(); }
  std::size_t GetLineCount() const { return index_.LineCount(); }
  const LineIndex& Lines() const { return index_; }
  bool IsEditable() const { return showingLog_; }

  // Scrolling, in lines of LineHeight() pixels.
  int LineHeight() const { return lineHeight_; }
  std::size_t GetFirstVisibleLine() const { return topLine_; }
  void SetFirstVisibleLine(std::size_t line);
  std::size_t LinesOnScreen() const;
  // True when the last line is on screen.
  bool ShowsEnd() const;
  // Shows the last line.
  void ScrollToEnd();

  // The caret and the selection, as byte positions (SetSelection moves
  // them to the start of the character they fall in).
  std::size_t Caret() const { return caret_; }
  std::size_t Anchor() const { return anchor_; }
  void SetSelection(std::size_t anchor, std::size_t caret);
  void SetInsertionPointEnd() { SetSelection(GetLength(), GetLength()); }
  void SelectAll() { SetSelection(0, GetLength()); }

  // The user's edits, as the keys and the menu make them: the selection
  // gives way to text (line breaks become "\r\n").
  void WriteText(const wxString& text);
  // Backspace and Delete: the selection, else the character before (after)
  // the caret ("\r\n" counts as one).
  void DeleteBack();
  void DeleteForward();
  void Copy();
  void Cut();
  void Paste();

 private:
  struct ShownLine {
    wxString text;
    std::vector<std::size_t>
        offsets;  // byte (in the line) where each character starts, then its end
  };
  ShownLine Decode(std::string_view line) const;
  std::string_view LineText(std::size_t line) const;
  int CharX(const ShownLine& shown, std::size_t byteInLine) const;
  std::size_t HitTest(const wxPoint& point) const;
  // The character start on line nearest x (text pixels from the line's start).
  std::size_t PosAtX(std::size_t line, int x) const;
  std::size_t CharStart(std::size_t pos) const;
  std::size_t PrevPos(std::size_t pos) const;
  std::size_t NextPos(std::size_t pos) const;
  void MoveCaret(std::size_t pos, bool extend);
  void ReplaceSelection(std::string_view gbk);
  void EnsureCaretVisible();
  void UpdateScrollbars();
  void ScrollTo(std::size_t line, int x);

  void OnPaint(wxPaintEvent& e);
  void OnKeyDown(wxKeyEvent& e);
  void OnChar(wxKeyEvent& e);
  void OnMouse(wxMouseEvent& e);
  void OnScroll(wxScrollWinEvent& e);

  ProgressLog& log_;
  bool showingLog_ = false;
  Text tail_;
  LineIndex index_;
  std::size_t shownSize_ = 0;  // the text's size when the index last saw it
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  int wantedX_ = -1;  // where Up/Down keep the caret, in text pixels (-1: the caret's)
  std::size_t topLine_ = 0;
  std::size_t rows_ = 1;  // LinesOnScreen() at the last size event
  int xOffset_ = 0;
  int widest_ = 0;  // the widest line drawn so far
  int lineHeight_ = 16;
  wxFont font_;
  void* gbk_ = nullptr;  // iconv descriptor GBK -> WCHAR_T, for the lines drawn
  std::unique_ptr<LogAccess> access_;
};

}  // namespace xl
