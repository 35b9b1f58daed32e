/*
 * A text box that holds an integer kept within [min, max]. The validator limits what can be typed,
 * and the Up/Down keys and the mouse wheel go through Step, which reads the number with Number and
 * writes it back with SetNumber; both clamp to the range.
 */
#include "app/integer_box.hpp"

#include <wx/valnum.h>

#include <algorithm>

namespace xl {

IntegerBox::IntegerBox(wxWindow* parent, int initial, int min, int max, const wxPoint& pos,
                       const wxSize& size)
    : wxTextCtrl(parent, wxID_ANY, wxString::Format("%d", initial), pos, size, 0,
                 wxIntegerValidator<int>(nullptr, min, max)),
      min_(min),
      max_(max) {
  Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_UP) {
      Step(1);
    } else if (e.GetKeyCode() == WXK_DOWN) {
      Step(-1);
    } else {
      e.Skip();
    }
  });
  Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) { Step(e.GetWheelRotation() > 0 ? 1 : -1); });
}

int IntegerBox::Number() const {
  long value = min_;
  // Text that does not parse reads as min_: an empty box with range 1..99 gives 1.
  if (!GetValue().ToLong(&value)) return min_;
  return static_cast<int>(std::clamp<long>(value, min_, max_));
}

void IntegerBox::SetNumber(int value) {
  // ChangeValue, unlike SetValue, sends no text-changed event, so a step does not look like
  // typing.
  ChangeValue(wxString::Format("%d", std::clamp(value, min_, max_)));
}

void IntegerBox::Step(int delta) {
  SetNumber(Number() + delta);
}

}  // namespace xl
