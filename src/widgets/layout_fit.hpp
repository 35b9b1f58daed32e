// Fitting a form drawn for narrower fonts to the toolkit's real text sizes.
//
// The forms place every control at fixed pixels. GTK's fonts are wider than
// the ones those places were drawn for, so a label or button may be too small
// for its text. FitLayout applies one rule to the children of a window: a
// label or button (check and radio buttons included) grows to its text's best
// size keeping its left/top corner; a sibling that would then collide with it
// moves just enough, right when it stood right of the control, down when it
// stood below it, and may push others in turn. A group box that held the
// grown control grows with it. LayoutProblems lists what the rule is there to
// prevent, for the GUI tests.
//
// Window thread only; call after the controls exist and before the window is
// shown (the sizes come from the toolkit's text measurement).
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <vector>

class wxWindow;

namespace xl {

// Fits the children of parent, and recursively their children (pages of a
// book control, panels, group contents). Returns the extent the children of
// parent need afterwards: the largest right and bottom edge of any of them
// (relative to parent's client area), so a caller can enlarge parent.
wxSize FitLayout(wxWindow* parent);

// What is wrong under parent, recursively, among the children that are shown
// (hidden windows and the unselected pages of a book control are skipped):
// a label's or button's best size larger than its rectangle; two sibling
// rectangles intersecting (a group box holding the other one whole is fine);
// a child reaching outside its parent's client area. One readable line per
// problem, naming the windows by their wx name (set it to the form name).
std::vector<wxString> LayoutProblems(wxWindow* parent);

}  // namespace xl
