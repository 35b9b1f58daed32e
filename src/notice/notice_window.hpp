// The notice window: a small borderless window above the others that
// slides up from just below the screen at the right, stays about twenty
// seconds and closes itself, showing the notice page.
//
// It appears without taking the focus, and a screen reader hears it appear
// (a notification, named 最新的通知, becoming showing). It is an ordinary
// top-level window for the window manager, so Alt+Tab reaches it; there its
// close button 标签1 ("点击关闭  ×", named 关闭) has the focus, and Escape
// closes it too. While it is the active window its stay does not run out.
//
// Window thread only. The slide is one pixel per tick of 时钟1 (first 1 ms);
// once the target top is reached the timer goes to 1000 ms and counts the
// settled ticks; the 20th closes the window. A press on 标签1 closes it at
// once. The window destroys itself when it closes.
#pragma once

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/timer.h>

namespace xl {

class NoticeWindow : public wxFrame {
 public:
  struct Options {
    bool browser = true;            // false: a label showing the address instead
    int slideMs = 1;                // the timer's first period
    int settledMs = 1000;           // its period once settled
    wxSize screen = wxDefaultSize;  // default: the primary screen's size
  };
  static constexpr int kWidth = 323;
  static constexpr int kHeight = 241;
  static constexpr int kSettledTicksToClose = 20;

  // address: the notice page; a bare file name is a page in the current
  // directory (the run directory). Shown at once, without taking the focus.
  NoticeWindow(wxWindow* parent, const wxString& address, Options options);
  NoticeWindow(wxWindow* parent, const wxString& address)
      : NoticeWindow(parent, address, Options{}) {}

  // One notice tick (the timer calls it).
  void Tick();
  void CloseNotice();

  int Top() const { return top_; }
  int Left() const { return left_; }
  int TargetTop() const { return targetTop_; }
  int SettledTicks() const { return settledTicks_; }
  const wxString& Address() const { return address_; }

  wxStaticText* 标签2 = nullptr;
  wxButton* 标签1 = nullptr;  // the form's close label, as a flat button
  wxWindow* 超文本浏览框1 = nullptr;
  wxTimer 时钟1;

 private:
  Options options_;
  wxString address_;
  int left_ = 0;
  int top_ = 0;
  int targetTop_ = 0;
  int settledTicks_ = 0;
  bool closing_ = false;
};

// The page address as the browser takes it: a bare file name becomes the
// file URL of that name in the current directory.
wxString PageAddress(const wxString& address);

}  // namespace xl
