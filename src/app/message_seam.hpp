// Every message box of the window program goes through one MessageSeam, so
// tests can answer (record) them instead of blocking on a modal dialog.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

#include <functional>

namespace xl {

// A single-OK message box: parent window (may be null), text, title.
using MessageSeam =
    std::function<void(wxWindow* parent, const wxString& text, const wxString& title)>;

// The program's own: wxMessageBox.
MessageSeam DefaultMessageSeam();

// The title of every message box of the shell.
inline wxString InfoTitle() {
  return L"信息：";
}

}  // namespace xl
