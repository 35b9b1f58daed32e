// What GTK draws and what it tells a screen reader (ATK: what the
// accessibility bus serves), read from the widgets themselves, never through
// a wx getter, which reports what wx was asked to show.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

class wxWindow;

namespace xl::testing {

// The texts of the labels GTK draws inside window, in widget order
// (internal children included, mnemonics removed).
std::vector<wxString> DrawnLabels(wxWindow* window);
// The first of them: what a button shows ("" if it shows no text).
wxString DrawnButtonLabel(wxWindow* button);

// The accessible of window's own widget: its role as ATK names it ("alert",
// "dialog", "frame", "text"...), its name and its description.
std::string AccessibleRole(wxWindow* window);
wxString AccessibleDescription(wxWindow* window);

// The buttons (wx windows) inside window, depth first.
std::vector<wxWindow*> ButtonsIn(wxWindow* window);

// The accessibility tree as a screen reader walks it: from the root of the
// program, through every window on screen, to every control, depth first.
struct AccessibleNode {
  std::string role;  // as ATK names it ("push button", "frame"...)
  wxString name;
  bool showing = false;
};
std::vector<AccessibleNode> AccessibleTree();

}  // namespace xl::testing
