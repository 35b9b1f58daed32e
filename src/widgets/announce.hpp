// Announcements for a screen reader: a result that appears somewhere the
// focus is not (the end of a run, a list made by 生成列表, a test's result)
// is spoken without moving the focus.
#pragma once

#include <wx/string.h>

class wxWindow;

namespace xl {

// Has text announced, as a notification of the top-level window that holds
// near. Does nothing when the accessibility interface is off.
void Announce(wxWindow* near, const wxString& text);

}  // namespace xl
