// What the widget tests share: event pumping and a shown frame to put a
// widget in.
#pragma once

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <functional>
#include <string>
#include <vector>

namespace xl::testing {

// Dispatches events until done() or the time is up; returns done().
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);
void Pump(int ms = 30);

// A shown top-level frame, destroyed (and its destruction pumped) at the end
// of the scope.
class ShownFrame {
 public:
  explicit ShownFrame(const wxString& title);
  ~ShownFrame();
  wxFrame* operator->() const { return frame_; }
  wxFrame* get() const { return frame_; }

 private:
  wxFrame* frame_;
};

}  // namespace xl::testing
