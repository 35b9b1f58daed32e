// Names for the accessibility interface: what a screen reader announces for
// a control that has no text of its own (a text box, a list).
#pragma once

#include <wx/string.h>

class wxWindow;

namespace xl {

// Gives control (and the parts of it that take the focus) that name. Does
// nothing where the toolkit has no accessibility interface.
void SetAccessibleName(wxWindow* control, const wxString& name);
// The name the accessibility interface reports for control ("" if none).
wxString AccessibleName(wxWindow* control);

}  // namespace xl
