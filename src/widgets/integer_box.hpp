// An integer text box with spin behaviour: digits only, Up/Down keys and the
// mouse wheel step the value within its range. (GTK's own spin button cannot
// be drawn at the form's 35 x 20 pixels.) A keystroke that would leave the
// range, or that is no digit, is refused with the bell and a note under the
// box naming the range; the box's tooltip names it too.
#pragma once

#include <wx/popupwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

namespace xl {

class IntegerBox : public wxTextCtrl {
 public:
  IntegerBox(wxWindow* parent, int initial, int min, int max, const wxPoint& pos,
             const wxSize& size);
  ~IntegerBox() override;
  // The number typed; values outside the range are clamped, no digits give min.
  int Number() const;
  void SetNumber(int value);
  // "请输入 MIN 到 MAX 之间的整数".
  wxString RangeText() const;
  // The note shown after a refused keystroke; null before the first one.
  // Hidden again by the next keystroke taken, the loss of the focus, or after
  // a few seconds.
  wxStaticText* RangeNote() const { return noteLabel_; }
  bool RangeNoteShown() const { return note_ && note_->IsShown(); }

 private:
  void Step(int delta);
  void OnChar(wxKeyEvent& e);
  // text may be what the box holds while typing: empty, a lone minus sign
  // (when the range has negative numbers), or a number in the range or one
  // that more digits can still bring into it.
  bool MayHold(const wxString& text) const;
  void Refuse();
  void HideNote();

  int min_;
  int max_;
  wxPopupWindow* note_ = nullptr;
  wxStaticText* noteLabel_ = nullptr;
  wxTimer noteTimer_;
};

}  // namespace xl
