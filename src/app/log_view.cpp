// The progress box: what it shows, scrolling, drawing, and where the caret
// and the pointer fall (the edits and keys: log_edit.cpp; the line index:
// log_lines.cpp).
#include "app/log_view.hpp"

#include <iconv.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>

#include "app/log_access.hpp"
#include "widgets/wx_text.hpp"

namespace xl {
namespace {

// This is the blank strip in pixels left of the text; the scroll width counts it on both sides.
constexpr int kMarginLeft = 2;
// iconv_open returns this value when it fails; Decode and the destructor check for it.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

}  // namespace

LogView::LogView(wxWindow* parent, const wxPoint& pos, const wxSize& size, ProgressLog& log)
    : wxWindow(parent, wxID_ANY, pos, size,
               // Both scroll bars always, so the lines on screen never change
               // with the width of the lines shown.
               wxBORDER_SUNKEN | wxVSCROLL | wxHSCROLL | wxALWAYS_SHOW_SB | wxWANTS_CHARS |
                   wxFULL_REPAINT_ON_RESIZE),
      log_(log) {
  // With wxBG_STYLE_PAINT the background is not erased separately; OnPaint clears and draws
  // everything through a buffered DC, so redraws do not flicker.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetCursor(wxCursor(wxCURSOR_IBEAM));
  font_ = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  SetFont(font_);
  // Tall enough for Chinese characters, which may reach beyond the font's
  // own ascent and descent.
  lineHeight_ = std::max({1, GetCharHeight(), GetTextExtent(L"第Ag|").y});
  // This converts a GBK pair to one wchar_t for drawing. If it cannot be opened, Decode shows
  // every pair as U+FFFD.
  gbk_ = iconv_open("WCHAR_T", "GBK");
  Bind(wxEVT_PAINT, &LogView::OnPaint, this);
  Bind(wxEVT_KEY_DOWN, &LogView::OnKeyDown, this);
  Bind(wxEVT_CHAR, &LogView::OnChar, this);
  for (const auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_MOTION, wxEVT_MOUSEWHEEL}) {
    Bind(type, &LogView::OnMouse, this);
  }
  // wxWidgets asserts when a window that holds the mouse capture loses it without a handler;
  // losing it needs no other action here, because later drags check HasCapture.
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
  for (const auto type :
       {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
        wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
        wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE}) {
    Bind(type, &LogView::OnScroll, this);
  }
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    // A view at the end stays there when it gets smaller or larger.
    const bool atEnd = topLine_ + rows_ >= index_.LineCount();
    rows_ = LinesOnScreen();
    if (atEnd) ScrollToEnd();
    // This keeps the top line and the sideways offset within the bounds the new size allows.
    ScrollTo(topLine_, xOffset_);  // within the new bounds
    UpdateScrollbars();
    Refresh();
    e.Skip();
  });
  const auto redraw = [this](wxFocusEvent& e) {
    Refresh();  // the caret
    e.Skip();
  };
  Bind(wxEVT_SET_FOCUS, redraw);
  Bind(wxEVT_KILL_FOCUS, redraw);
  rows_ = LinesOnScreen();
  UpdateScrollbars();
  // The accessible comes last; it only keeps a reference to the view until a reader asks.
  access_ = std::make_unique<LogAccess>(*this);
}

LogView::~LogView() {
  // gbk_ is held untyped and cast back; a converter that failed to open is not closed.
  if (gbk_ && static_cast<iconv_t>(gbk_) != kNoConverter) iconv_close(static_cast<iconv_t>(gbk_));
}

std::string_view LogView::Gbk() const {
  // Every position in the view (caret, anchor, index) is a byte offset into this text, whichever
  // one is shown.
  return showingLog_ ? std::string_view(log_.WholeText()) : std::string_view(tail_);
}

wxString LogView::GetValue() const {
  Text shown(Gbk());
  // NUL bytes read as blanks, as drawn.
  std::replace(shown.begin(), shown.end(), '\0', ' ');
  return ToWx(shown);
}

// A tail is shown as a copy, with its own line index; edits are refused while it is shown
// (showingLog_ false), and the caret starts at its end.
void LogView::ShowTail(Text tail) {
  showingLog_ = false;
  tail_ = std::move(tail);
  index_ = LineIndex(tail_);
  shownSize_ = tail_.size();
  caret_ = anchor_ = tail_.size();
  access_->Replaced();
  UpdateScrollbars();
  ScrollToEnd();
  Refresh();
}

void LogView::ShowLog(LineIndex index) {
  // Swapping with an empty Text frees the old tail's memory, which a clear would keep.
  Text().swap(tail_);
  showingLog_ = true;
  index_ = std::move(index);
  shownSize_ = log_.WholeText().size();
  // The index may have been built from an older state of the history; only the bytes added since
  // then are scanned here.
  index_.Grew(log_.WholeText());  // what was appended after the index was made
  caret_ = anchor_ = shownSize_;
  access_->Replaced();
  UpdateScrollbars();
  ScrollToEnd();
  Refresh();
}

void LogView::Appended() {
  if (!showingLog_) return;
  const std::string_view text = log_.WholeText();
  // Both tests use the state before the append: a view that showed the last line keeps following,
  // and a caret at the old end moves to the new end.
  const bool follow = ShowsEnd();
  const bool caretAtEnd = caret_ == shownSize_ && anchor_ == shownSize_;
  const std::size_t oldSize = shownSize_;
  if (text.size() < shownSize_) {
    // A history shorter than what was shown was replaced, not appended to: the index is rebuilt
    // and the caret and anchor are clamped into the new text.
    index_ = LineIndex(text);  // not an append after all: the history was replaced
    caret_ = std::min(caret_, text.size());
    anchor_ = std::min(anchor_, text.size());
  } else {
    index_.Grew(text);
  }
  shownSize_ = text.size();
  if (text.size() < oldSize) {
    access_->Replaced();
  } else {
    access_->Appended(oldSize);
  }
  // A caret left elsewhere by the user stays where it was.
  if (caretAtEnd) caret_ = anchor_ = shownSize_;
  UpdateScrollbars();
  if (follow) ScrollToEnd();
  Refresh();
}

std::size_t LogView::LinesOnScreen() const {
  // The view always counts at least one row, even in a window shorter than a line.
  return std::max(1, GetClientSize().y / lineHeight_);
}

bool LogView::ShowsEnd() const {
  return topLine_ + LinesOnScreen() >= index_.LineCount();
}

void LogView::ScrollToEnd() {
  const std::size_t rows = LinesOnScreen();
  ScrollTo(index_.LineCount() > rows ? index_.LineCount() - rows : 0, xOffset_);
}

void LogView::SetFirstVisibleLine(std::size_t line) {
  ScrollTo(line, xOffset_);
}

void LogView::ScrollTo(std::size_t line, int x) {
  const std::size_t rows = LinesOnScreen();
  const std::size_t lastTop = index_.LineCount() > rows ? index_.LineCount() - rows : 0;
  // The top line is clamped so the last page is never scrolled past.
  line = std::min(line, lastTop);
  const int width = GetClientSize().x;
  // The sideways offset stays between 0 and the widest line plus its margins minus the width, so
  // it is 0 while every line fits.
  x = std::max(0, std::min(x, widest_ + 2 * kMarginLeft - width));
  // An unchanged position costs no scroll bar update and no repaint.
  if (line == topLine_ && x == xOffset_) return;
  topLine_ = line;
  xOffset_ = x;
  UpdateScrollbars();
  Refresh();
}

void LogView::UpdateScrollbars() {
  const wxSize client = GetClientSize();
  const int rows = static_cast<int>(LinesOnScreen());
  // The vertical bar counts lines in an int; line counts above INT32_MAX are clamped.
  const int lines = static_cast<int>(std::min<std::size_t>(index_.LineCount(), INT32_MAX));
  SetScrollbar(wxVERTICAL, static_cast<int>(topLine_), rows, lines);
  // The horizontal bar counts pixels: the page is the client width and the range is the widest
  // line seen plus margins.
  SetScrollbar(wxHORIZONTAL, xOffset_, std::max(1, client.x), widest_ + 2 * kMarginLeft);
}

std::string_view LogView::LineText(std::size_t line) const {
  const std::string_view text = Gbk();
  const std::size_t start = index_.LineStart(text, line);
  // The line's text leaves out its line break.
  return text.substr(start, index_.LineEnd(text, line) - start);
}

// Decode turns a line's GBK bytes into drawable text plus offsets, where offsets[k] is the byte
// where character k starts and the last entry is the line's length. For 'a', a lead and trail
// pair, then 'b', the offsets are {0, 1, 3, 4}.
LogView::ShownLine LogView::Decode(std::string_view line) const {
  ShownLine shown;
  shown.offsets.reserve(line.size() + 1);
  std::wstring chars;
  chars.reserve(line.size());
  const auto cd = static_cast<iconv_t>(gbk_);
  for (std::size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    shown.offsets.push_back(i);
    if (byte < 0x80) {
      // ASCII control bytes, NUL included, and DEL are drawn as blanks.
      chars.push_back(byte < 0x20 || byte == 0x7F ? L' ' : static_cast<wchar_t>(byte));
      ++i;
      continue;
    }
    // A lead byte at the end of the line has no trail, so it falls through as a lone byte.
    const auto trail = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
    if (byte >= 0x81 && byte <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
      // A lead and a trail byte are one character, also where the converter
      // knows none (user-defined areas): the caret never stands between them.
      wchar_t out = 0xFFFD;
      char* in = const_cast<char*>(line.data() + i);
      std::size_t inLeft = 2;
      char* outp = reinterpret_cast<char*>(&out);
      std::size_t outLeft = sizeof out;
      // A pair counts as converted only when iconv takes both bytes and writes exactly one
      // wchar_t; otherwise it stays U+FFFD and the converter's state is reset.
      if (cd == kNoConverter ||
          iconv(cd, &in, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0 ||
          outLeft != 0) {
        out = 0xFFFD;
        if (cd != kNoConverter) iconv(cd, nullptr, nullptr, nullptr, nullptr);
      }
      chars.push_back(out);
      i += 2;
      continue;
    }
    // Not GBK: the byte alone, as Latin-1 (as every widget shows it).
    chars.push_back(byte < 0xA0 ? L' ' : static_cast<wchar_t>(byte));
    ++i;
  }
  shown.offsets.push_back(line.size());
  shown.text = wxString(chars.data(), chars.size());
  return shown;
}

int LogView::CharX(const ShownLine& shown, std::size_t byteInLine) const {
  // lower_bound counts the characters that start before byteInLine, so a byte inside a pair counts
  // the whole pair. The x position is the drawn width of those characters.
  const auto at = std::lower_bound(shown.offsets.begin(), shown.offsets.end(), byteInLine);
  const std::size_t chars = static_cast<std::size_t>(at - shown.offsets.begin());
  if (chars == 0) return 0;
  wxClientDC dc(const_cast<LogView*>(this));
  dc.SetFont(font_);
  wxArrayInt widths;
  dc.GetPartialTextExtents(shown.text.Left(chars), widths);
  return widths.empty() ? 0 : widths.back();
}

std::size_t LogView::HitTest(const wxPoint& point) const {
  // A point above the window with the first line already at the top goes to the start of the text.
  if (point.y < 0 && topLine_ == 0) return 0;
  const std::size_t row = point.y < 0 ? 0 : static_cast<std::size_t>(point.y / lineHeight_);
  const std::size_t line =
      point.y < 0 ? topLine_ - 1 : std::min(topLine_ + row, index_.LineCount() - 1);
  // The point is converted to text coordinates by removing the margin and adding the sideways
  // scroll.
  return PosAtX(line, point.x - kMarginLeft + xOffset_);
}

std::size_t LogView::PosAtX(std::size_t line, int x) const {
  const std::size_t start = index_.LineStart(Gbk(), line);
  const ShownLine shown = Decode(LineText(line));
  if (x <= 0 || shown.text.empty()) return start;
  wxClientDC dc(const_cast<LogView*>(this));
  dc.SetFont(font_);
  wxArrayInt widths;
  dc.GetPartialTextExtents(shown.text, widths);
  int left = 0;
  for (std::size_t k = 0; k < widths.size(); ++k) {
    // The boundary nearest to x is chosen: it is before character k when x is left of k's middle.
    // With cumulative widths {10, 30}, x = 4 gives the start of character 0, and x = 5 gives the
    // start of character 1, since 5 is not left of 0 + 5.
    if (x < left + (widths[k] - left + 1) / 2) return start + shown.offsets[k];
    left = widths[k];
  }
  // Right of the last character's middle means the line's end, before its break.
  return start + shown.offsets.back();
}

std::size_t LogView::PrevPos(std::size_t pos) const {
  const std::string_view text = Gbk();
  if (pos == 0) return 0;
  const std::size_t line = index_.LineOf(text, pos);
  const std::size_t start = index_.LineStart(text, line);
  if (pos == start) {
    // Over the line break: "\r\n" as one.
    return pos >= 2 && text.substr(pos - 2, 2) == "\r\n" ? pos - 2 : pos - 1;
  }
  const std::size_t end = index_.LineEnd(text, line);
  // A pos inside the line break (between "\r" and "\n") goes to the line's end.
  if (pos > end) return end;
  const ShownLine shown = Decode(text.substr(start, end - start));
  const auto at = std::lower_bound(shown.offsets.begin(), shown.offsets.end(), pos - start);
  // pos is past start here, so lower_bound finds an offset after the first one, and the one before
  // it is the previous character's start.
  return start + *(at - 1);
}

std::size_t LogView::NextPos(std::size_t pos) const {
  const std::string_view text = Gbk();
  if (pos >= text.size()) return text.size();
  const std::size_t line = index_.LineOf(text, pos);
  const std::size_t start = index_.LineStart(text, line);
  const std::size_t end = index_.LineEnd(text, line);
  if (pos >= end)
    return index_.LineStart(text, line + 1) > pos ? index_.LineStart(text, line + 1) : text.size();
  const ShownLine shown = Decode(text.substr(start, end - start));
  const auto at = std::upper_bound(shown.offsets.begin(), shown.offsets.end(), pos - start);
  // upper_bound finds the next character's start; the line's length closes offsets, so the last
  // character steps to the line's end.
  return start + *at;
}

std::size_t LogView::CharStart(std::size_t pos) const {
  const std::string_view text = Gbk();
  pos = std::min(pos, text.size());
  const std::size_t line = index_.LineOf(text, pos);
  const std::size_t start = index_.LineStart(text, line);
  const std::size_t end = index_.LineEnd(text, line);
  // A pos inside a line break snaps to before the break.
  if (pos >= end) return pos > end ? end : pos;  // within a line break: before it
  const ShownLine shown = Decode(text.substr(start, end - start));
  // The largest character start at or before pos is used, so a pos on a trail byte snaps to its
  // lead byte.
  return start + *(std::upper_bound(shown.offsets.begin(), shown.offsets.end(), pos - start) - 1);
}

void LogView::SetSelection(std::size_t anchor, std::size_t caret) {
  // SetSelection comes with offsets from outside, such as a screen reader's, so they are snapped
  // to character starts; MoveCaret's callers already pass character starts.
  anchor_ = CharStart(anchor);
  caret_ = CharStart(caret);
  wantedX_ = -1;
  EnsureCaretVisible();
  Refresh();
  access_->CaretMoved();
}

void LogView::MoveCaret(std::size_t pos, bool extend) {
  caret_ = pos;
  if (!extend) anchor_ = pos;
  EnsureCaretVisible();
  Refresh();
  access_->CaretMoved();
}

void LogView::EnsureCaretVisible() {
  const std::string_view text = Gbk();
  const std::size_t line = index_.LineOf(text, caret_);
  const std::size_t rows = LinesOnScreen();
  std::size_t top = topLine_;
  if (line < top) top = line;
  // A caret below the screen scrolls down until its line is the last row shown.
  if (line >= top + rows) top = line - rows + 1;
  const std::size_t start = index_.LineStart(text, line);
  const int x = CharX(Decode(LineText(line)), caret_ - start);
  const int width = GetClientSize().x - 2 * kMarginLeft;
  int left = xOffset_;
  // A caret left of the view scrolls so it stands a quarter of the width in from the left edge; a
  // caret right of the view lands three quarters in.
  if (x < left) left = std::max(0, x - width / 4);
  if (x > left + width - 1) left = x - width * 3 / 4;
  // The scroll width grows to reach the caret, even before its line has been painted.
  widest_ = std::max(widest_, x + 1);
  ScrollTo(top, left);
  // ScrollTo returns early when nothing moved, but widest_ may have grown, so the bars are updated
  // here as well.
  UpdateScrollbars();
}

void LogView::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  const wxColour foreground = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  const wxColour marked = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  const wxColour markedText = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
  dc.SetBackground(wxBrush(background));
  dc.Clear();
  dc.SetFont(font_);
  dc.SetTextForeground(foreground);
  const std::string_view text = Gbk();
  const wxSize client = GetClientSize();
  const std::size_t from = std::min(caret_, anchor_);
  const std::size_t to = std::max(caret_, anchor_);
  // The caret is drawn only while the box has the focus; the focus handlers repaint so it appears
  // and disappears.
  const bool caretShown = HasFocus();
  const int oldWidest = widest_;
  // One more row than fits is drawn, for the partly visible line at the bottom.
  const std::size_t rows = static_cast<std::size_t>(client.y / lineHeight_) + 1;
  for (std::size_t row = 0; row < rows && topLine_ + row < index_.LineCount(); ++row) {
    const std::size_t line = topLine_ + row;
    const std::size_t start = index_.LineStart(text, line);
    const std::size_t end = index_.LineEnd(text, line);
    const ShownLine shown = Decode(text.substr(start, end - start));
    const int y = static_cast<int>(row) * lineHeight_;
    const int x = kMarginLeft - xOffset_;
    const int width = shown.text.empty() ? 0 : dc.GetTextExtent(shown.text).x;
    widest_ = std::max(widest_, width);
    // A line counts as selected when the selection overlaps its text or its break; the test uses
    // end, so a selection ending at a line's end still touches that line.
    const bool selected = from < to && from <= end && to > start;
    // The caret can stand at the line's end, after its last character.
    const bool caretHere = caretShown && caret_ >= start && caret_ <= end;
    wxArrayInt widths;
    if ((selected || caretHere) && !shown.text.empty()) {
      dc.GetPartialTextExtents(shown.text, widths);
    }
    const auto xOf = [&](std::size_t pos) {
      // xOf clamps pos into the line's text and returns the pixel width of the characters that
      // start before it.
      const std::size_t in = std::min(pos, end) - start;
      const auto at = std::lower_bound(shown.offsets.begin(), shown.offsets.end(), in);
      const std::size_t chars = static_cast<std::size_t>(at - shown.offsets.begin());
      return chars == 0 || widths.empty() ? 0 : widths[std::min(chars, widths.size()) - 1];
    };
    if (!shown.text.empty()) dc.DrawText(shown.text, x, y);
    if (selected) {
      const int left = from <= start ? 0 : xOf(from);
      // A selected line break shows as a little room after the line.
      const int right = to > end ? width + lineHeight_ / 3 : xOf(to);
      const wxRect mark(x + left, y, std::max(1, right - left), lineHeight_);
      dc.SetBrush(wxBrush(marked));
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.DrawRectangle(mark);
      // The selected part is drawn again in the highlight text colour, clipped to the highlight
      // rectangle, so only the selected characters change colour.
      wxDCClipper clip(dc, mark);
      dc.SetTextForeground(markedText);
      if (!shown.text.empty()) dc.DrawText(shown.text, x, y);
      dc.SetTextForeground(foreground);
    }
    if (caretHere) {
      dc.SetPen(wxPen(foreground));
      const int cx = x + xOf(caret_);
      dc.DrawLine(cx, y, cx, y + lineHeight_);
    }
  }
  // Wider lines came on screen: the sideways scroll bar grows to them.
  if (widest_ != oldWidest) CallAfter([this] { UpdateScrollbars(); });
}

void LogView::OnMouse(wxMouseEvent& e) {
  if (e.GetEventType() == wxEVT_MOUSEWHEEL) {
    // Wheel steps are the rotation over the wheel's delta: 240 over 120 gives 2.
    const int steps = e.GetWheelRotation() / std::max(1, e.GetWheelDelta());
    if (e.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL) {
      // Each horizontal step moves three character widths.
      ScrollTo(topLine_, xOffset_ + steps * 3 * GetCharWidth());
    } else {
      // Positive rotation scrolls toward the top, so it is negated: one step at 3 lines per action
      // gives -3.
      const long lines = -static_cast<long>(steps) * std::max(1, e.GetLinesPerAction());
      // A move up past the first line stops at 0 instead of wrapping the unsigned top line.
      ScrollTo(lines < 0 && static_cast<std::size_t>(-lines) > topLine_ ? 0 : topLine_ + lines,
               xOffset_);
    }
    return;
  }
  if (e.LeftDown()) {
    SetFocus();
    wantedX_ = -1;
    MoveCaret(HitTest(e.GetPosition()), e.ShiftDown());
    // The mouse is captured so that dragging outside the window keeps extending the selection.
    if (!HasCapture()) CaptureMouse();
  } else if (e.Dragging() && HasCapture()) {
    MoveCaret(HitTest(e.GetPosition()), true);
  } else if (e.LeftUp() && HasCapture()) {
    ReleaseMouse();
  }
  // The events go on to default handling after the caret is set.
  e.Skip();
}

void LogView::OnScroll(wxScrollWinEvent& e) {
  const bool vertical = e.GetOrientation() == wxVERTICAL;
  const wxEventType type = e.GetEventType();
  const long page = vertical ? static_cast<long>(LinesOnScreen()) : GetClientSize().x;
  const long step = vertical ? 1 : GetCharWidth() * 3;
  long pos = vertical ? static_cast<long>(topLine_) : xOffset_;
  // The far end is the line count for the vertical bar and the scroll width in pixels for the
  // horizontal one; ScrollTo clamps whatever lies past the last page.
  const long last = vertical ? static_cast<long>(index_.LineCount()) : widest_ + 2 * kMarginLeft;
  if (type == wxEVT_SCROLLWIN_TOP) {
    pos = 0;
  } else if (type == wxEVT_SCROLLWIN_BOTTOM) {
    pos = last;
  } else if (type == wxEVT_SCROLLWIN_LINEUP) {
    pos -= step;
  } else if (type == wxEVT_SCROLLWIN_LINEDOWN) {
    pos += step;
  } else if (type == wxEVT_SCROLLWIN_PAGEUP) {
    pos -= page;
  } else if (type == wxEVT_SCROLLWIN_PAGEDOWN) {
    pos += page;
  } else {
    // The thumb events carry the bar's position, in lines or pixels.
    pos = e.GetPosition();
  }
  // Line and page steps up from near the top can go below 0 and are clamped here before the
  // unsigned conversion.
  pos = std::max(0L, pos);
  if (vertical) {
    ScrollTo(static_cast<std::size_t>(pos), xOffset_);
  } else {
    ScrollTo(topLine_, static_cast<int>(std::min<long>(pos, INT32_MAX)));
  }
}

}  // namespace xl
