// What the pages of the task editor share: control construction in the
// form's pixels, the editor's services (message boxes, the input box, page
// fetches, the clipboard) and accessible names.
#pragma once

#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "engine/process_state.hpp"
#include "text/host.hpp"
#include "text/text.hpp"
#include "widgets/accessible_name.hpp"
#include "widgets/message_seam.hpp"

namespace xl {

// The standard input box: parent, title; empty when it was cancelled.
using InputSeam = std::function<std::optional<wxString>(wxWindow* parent, const wxString& title)>;
// The program's own: wxTextEntryDialog with no prompt and an empty line.
InputSeam DefaultInputSeam();

// A question with 确定 and 取消 (Chinese whatever the locale): parent, text,
// title; true for 确定. Escape and closing the box are 取消.
using ConfirmSeam =
    std::function<bool(wxWindow* parent, const wxString& text, const wxString& title)>;
ConfirmSeam DefaultConfirmSeam();

// Ties the instruction box example to the input it explains, for a screen
// reader: the example's text is the input's description, and each names the
// other (described by, description for).
void DescribeBy(wxWindow* input, wxWindow* example);
// Gives control (and the parts of it that take the focus) that description.
void SetAccessibleDescription(wxWindow* control, const wxString& description);

// Puts the keyboard focus back where it was when made, once the box it
// guards is closed: on that control when it is still there and on screen.
class FocusKeeper {
 public:
  FocusKeeper();
  ~FocusKeeper();
  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;

 private:
  wxWeakRef<wxWindow> focus_;
};

// The start of a result for an announcement: its first line that holds
// anything, at most 60 characters ("……" when cut); "（空）" for nothing.
wxString ResultStart(const Text& value);
// Why a page fetch gave no page to work on, for the user: the request's
// failure, or the status of a response that is not a page (4xx, 5xx);
// "" when the page came.
Text FetchFailure(long status, const Text& failure);

// The title of the tools' result boxes.
inline wxString TestResultTitle() {
  return L"测试结果";
}

// Keeps the editor responsive while a fetch is under way: every pending wx
// event is dispatched between the waits of TimedFetch.
class DialogEventHost final : public EventHost {
 public:
  void ProcessEvents() override;
  void WaitForEvents(std::chrono::milliseconds most) override;
};

// Label text of the form: "\r\n" line breaks become the toolkit's "\n" (the
// vertical labels stay vertical).
wxString LabelText(const wchar_t* text);

// Controls at the form's places. The wx name of each is its form name, so
// layout reports and tests can name them. Multi-line boxes have both scroll
// bars; read-only and centred boxes as the style says.
enum class BoxStyle { kPlain, kLines, kCentred, kReadOnly, kReadOnlyLines };
wxStaticText* MakeLabel(wxWindow* parent, const wxString& name, const wchar_t* text, int x, int y,
                        int w, int h, long style = 0);
wxTextCtrl* MakeBox(wxWindow* parent, const wxString& name, int x, int y, int w, int h,
                    BoxStyle style = BoxStyle::kPlain, const wxString& initial = wxString());
// The two encoding lists: no typing, "gb2312" and "utf-8", "gb2312" selected.
wxChoice* MakeEncodingList(wxWindow* parent, const wxString& name, int x, int y, int w, int h);

// The encoding list's selected item as stored text.
Text SelectedEncoding(const wxChoice* list);
// Load rule of the encoding lists: any stored value other than exactly
// "gb2312" selects "utf-8"; "gb2312" keeps the present selection.
void LoadEncoding(wxChoice* list, const Text& stored);

// Box text as GBK, and GBK into a box (a change like any other). The system's
// line breaks are "\r\n", the toolkit's "\n": converted here. A box the user
// has not changed since SetBoxText gives back exactly the bytes it was given,
// whatever their line breaks.
Text BoxText(const wxTextCtrl* box);
void SetBoxText(wxTextCtrl* box, const Text& text);

// GTK pads notebook tabs for few short titles; the editor's six long ones
// fit its width only with tighter tabs. Applied to that page control alone.
void TightenTabs(wxWindow* book);
// The width the page control needs to show every tab without scroll arrows
// (0 when it cannot be measured).
int TabRowWidth(wxWindow* book);

// Takes windows off the screen, out of the Tab order and off the
// accessibility interface, and puts them back. A hidden window stays in its
// toolkit parent's list of children, which a screen reader walks; a parked
// one is moved into a window of the owner that is never shown. Window thread
// only; the owner's destruction takes the parked windows with it.
class ParkingLot {
 public:
  explicit ParkingLot(wxWindow* owner);
  void Park(wxWindow* window);
  // Back into the parent it was parked from, at its place and in its place
  // in the Tab order.
  void Return(wxWindow* window);
  bool Parked(const wxWindow* window) const;

 private:
  struct Place {
    wxWindow* parent;
    wxRect rect;
    std::vector<wxWindow*> siblings;  // the parent's children when it was parked
  };
  wxWindow* lot_;
  std::map<const wxWindow*, Place> places_;
};

// Puts plain text on the clipboard, replacing what was there.
bool PutOnClipboard(const wxString& text);

}  // namespace xl
