// A web browser control, or a plain label when no browser backend can be
// created (the program must still start without one).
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
             bool lazy = false);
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
  bool created_ = false;
  wxWebView* browser_ = nullptr;
  wxStaticText* fallback_ = nullptr;
  wxString address_;
};

}  // namespace xl
