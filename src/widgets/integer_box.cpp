/*
 * A text box that keeps its text a whole number from min_ to max_. Up/Down keys and the wheel step
 * the number through the clamping Number/SetNumber pair, so a step never leaves the range. Each
 * typed character is checked by MayHold against the text it would produce and is either let
 * through or refused. Refuse rings the bell and shows a popup note, made the first time it is
 * needed; the next character taken, the loss of focus, or a one-shot timer hides it.
 */
#include "widgets/integer_box.hpp"

#include <wx/sizer.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdint>

namespace xl {
namespace {

// How long, in milliseconds, the range note stays up after a refusal.
constexpr int kNoteMs = 4000;

}  // namespace

IntegerBox::IntegerBox(wxWindow* parent, int initial, int min, int max, const wxPoint& pos,
                       const wxSize& size)
    : wxTextCtrl(parent, wxID_ANY, wxString::Format("%d", initial), pos, size),
      min_(min),
      max_(max) {
  SetToolTip(RangeText());
  // Up and Down are handled here and not skipped, so they never reach the text control or the char
  // handler.
  Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_UP) {
      Step(1);
    } else if (e.GetKeyCode() == WXK_DOWN) {
      Step(-1);
    } else {
      e.Skip();
    }
  });
  Bind(wxEVT_CHAR, &IntegerBox::OnChar, this);
  Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    HideNote();
    e.Skip();
  });
  // Each wheel event steps by exactly one, however large its rotation.
  Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) { Step(e.GetWheelRotation() > 0 ? 1 : -1); });
  noteTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { HideNote(); });
}

IntegerBox::~IntegerBox() {
  // Stopped so that no late tick calls HideNote while the box is being destroyed.
  noteTimer_.Stop();
}

int IntegerBox::Number() const {
  long value = min_;
  // Text that is no number (empty, a lone "-") gives min_; "150" in a 0..100 box gives 100.
  if (!GetValue().ToLong(&value)) return min_;
  return static_cast<int>(std::clamp<long>(value, min_, max_));
}

void IntegerBox::SetNumber(int value) {
  // ChangeValue, unlike SetValue, sends no text event.
  ChangeValue(wxString::Format("%d", std::clamp(value, min_, max_)));
}

wxString IntegerBox::RangeText() const {
  return wxString::Format(L"请输入 %d 到 %d 之间的整数", min_, max_);
}

void IntegerBox::Step(int delta) {
  SetNumber(Number() + delta);
}

bool IntegerBox::MayHold(const wxString& text) const {
  if (text.empty()) return true;
  const bool negative = text[0] == '-';
  if (negative && min_ >= 0) return false;
  const wxString digits = text.Mid(negative ? 1 : 0);
  if (digits.empty()) return true;  // a lone minus sign, more to come
  // Ten digits already pass any int's magnitude, and keep the int64 sum below from overflowing.
  if (digits.length() > 10) return false;
  for (const wxUniChar c : digits) {
    if (c < '0' || c > '9') return false;
  }
  std::int64_t value = 0;
  for (const wxUniChar c : digits) value = value * 10 + (c.GetValue() - '0');
  if (negative) value = -value;
  // Each digit more multiplies by ten and adds 0 to 9 (or subtracts, below
  // zero): the numbers reachable with k more digits form one interval.
  std::int64_t low = value;
  std::int64_t high = value;
  // Range 10..99 and text "5": 5 alone misses, then 50..59 meets the range, so "5" is kept; text
  // "0" stops at the zero test.
  for (int more = 0; more <= 10 - static_cast<int>(digits.length()); ++more) {
    if (high >= min_ && low <= max_) return true;
    if (value == 0) return false;  // "0" and "-0" grow no further
    if (negative) {
      low = low * 10 - 9;
      high = high * 10;
    } else {
      low = low * 10;
      high = high * 10 + 9;
    }
  }
  return false;
}

void IntegerBox::OnChar(wxKeyEvent& e) {
  const wxChar typed = e.GetUnicodeKey();
  // Editing and moving keys, and shortcuts (copy, paste), go through.
  if (typed == WXK_NONE || typed < WXK_SPACE || typed == WXK_DELETE || e.ControlDown() ||
      e.AltDown()) {
    e.Skip();
    return;
  }
  long from = 0;
  long to = 0;
  GetSelection(&from, &to);
  const wxString value = GetValue();
  // The typed character replaces the selection: "12" with "2" selected and "5" typed gives "15".
  const wxString after = value.Left(from) + wxString(typed) + value.Mid(to);
  if (!MayHold(after)) {
    // Without Skip the character is not inserted.
    Refuse();
    return;  // the keystroke is not taken
  }
  HideNote();
  e.Skip();
}

void IntegerBox::Refuse() {
  wxBell();
  if (!note_) {
    note_ = new wxPopupWindow(this, wxBORDER_SIMPLE);
    noteLabel_ = new wxStaticText(note_, wxID_ANY, RangeText());
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(noteLabel_, 0, wxALL, 4);
    note_->SetSizerAndFit(sizer);
  }
  // Placed from the box's top-left corner and height, so it opens just under the box.
  note_->Position(ClientToScreen(wxPoint(0, 0)), wxSize(0, GetSize().y));
  note_->Show();
  // Restarted on each refusal, so the note stays the full time after the latest one.
  noteTimer_.StartOnce(kNoteMs);
}

void IntegerBox::HideNote() {
  noteTimer_.Stop();
  if (note_ && note_->IsShown()) note_->Hide();
}

}  // namespace xl
