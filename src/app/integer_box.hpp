// An integer text box with spin behaviour: digits only, Up/Down keys and the
// mouse wheel step the value within its range. (GTK's own spin button cannot
// be drawn at the form's 35 x 20 pixels.)
#pragma once

#include <wx/textctrl.h>

namespace xl {

class IntegerBox : public wxTextCtrl {
 public:
  IntegerBox(wxWindow* parent, int initial, int min, int max, const wxPoint& pos,
             const wxSize& size);
  // The number typed; values outside the range are clamped, no digits give min.
  int Number() const;
  void SetNumber(int value);

 private:
  void Step(int delta);
  int min_;
  int max_;
};

}  // namespace xl
