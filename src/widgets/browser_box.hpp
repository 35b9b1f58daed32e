// A web browser control, or a plain label when no browser backend can be
// created (the program must still start without one).
//
// For the keyboard and a screen reader the browser is one stop in the tab
// order: Tab into it puts the focus into its document (which a screen
// reader then reads), Tab moves through the document's links, and Tab past
// its last (Shift+Tab before its first) goes on to the next (previous)
// control of the window. It carries a name: the one given, or the title of
// the notebook page it lies on.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxStaticText;
class wxWebView;
class wxWindow;

namespace xl {

class BrowserBox {
 public:
  // lazy: the control is made when first needed (Window, Browser), so a page
  // the user has not opened, or not yet, costs nothing at start-up; an
  // address given before is loaded then.
  BrowserBox(wxWindow* parent, const wxPoint& pos, const wxSize& size, bool wanted,
             bool lazy = false, const wxString& name = wxString());
  // Shows the address; a bare file name is taken relative to the current
  // directory (the run directory). Returns what was handed to the browser.
  wxString Navigate(const wxString& address);
  wxWebView* Browser();
  wxWindow* Window();
  bool Created() const { return created_; }
  const wxString& Address() const { return address_; }

 private:
  void Create();
  wxWindow* parent_;
  wxPoint pos_;
  wxSize size_;
  bool wanted_;
  bool lazy_;
  wxString name_;
  bool created_ = false;
  wxWebView* browser_ = nullptr;
  wxStaticText* fallback_ = nullptr;
  wxString address_;
};

}  // namespace xl
