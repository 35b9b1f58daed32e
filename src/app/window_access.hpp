// Parts of the main window as a screen reader gets them, where wx leaves
// them mute: the toolbar buttons' shortcuts and the status bar's text.
// Window thread only.
#pragma once

#include <wx/statusbr.h>
#include <wx/string.h>
#include <wx/toolbar.h>

namespace xl {

// The button of the tool with that id tells a reader its shortcut as its
// key binding (ATK's action interface, "mnemonic;sequence;accelerator" with
// the accelerator as GTK writes it: "<Shift>F5"). shortcut as wx writes an
// accelerator ("Shift+F5", "Ctrl+N").
void GiveToolKeyBinding(wxToolBar* toolbar, int id, const wxString& shortcut);
// The key binding a reader gets for the tool with that id ("" if none).
wxString ToolKeyBinding(wxToolBar* toolbar, int id);

// The status bar (drawn by wx, so a plain panel to ATK) reads as a status
// bar named by its text.
void ShowStatus(wxStatusBar* bar, const wxString& text);

}  // namespace xl
