// The focus goes back where it was when a modal box or dialog closes: GTK
// gives it to the window, but not always to the control that had it (a box
// opened from a menu, a dialog that destroyed the control's neighbours).
// Window thread only.
#pragma once

#include <wx/weakref.h>
#include <wx/window.h>

namespace xl {

class FocusReturn {
 public:
  FocusReturn() : had_(wxWindow::FindFocus()) {}
  ~FocusReturn() {
    if (had_ && had_->IsShownOnScreen()) had_->SetFocus();
  }
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;

 private:
  wxWeakRef<wxWindow> had_;
};

}  // namespace xl
