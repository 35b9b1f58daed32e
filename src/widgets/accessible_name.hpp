// Names for the accessibility interface: what a screen reader announces for
// a control that has no text of its own (a text box, a list).
#pragma once

#include <wx/string.h>

class wxWindow;

namespace xl {

// Gives control (and the parts of it that take the focus) that name.
void SetAccessibleName(wxWindow* control, const wxString& name);
// The name the accessibility interface reports for control ("" if none).
wxString AccessibleName(wxWindow* control);

// A top-level window of the program's own made to read as the toolkit's
// message box (an alert) or dialog: a screen reader announces its role, the
// title as its name and the message ("" for none) as its description, where
// a plain window would read as a frame.
enum class DialogRole { kAlert, kDialog };
void SetDialogRole(wxWindow* window, DialogRole role, const wxString& title,
                   const wxString& message);

}  // namespace xl
