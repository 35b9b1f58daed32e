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
// Message boxes of a scripted run (XINGLAN_TEST_SCRIPT): one line
// "TITLE|TEXT" on standard output each (UTF-8, line breaks as "\n"), nothing
// to click away, so no modal loop is left open when the script closes the
// window.
MessageSeam PrintingMessageSeam();
// The printing seam when a test script is named, otherwise the default one.
MessageSeam ProgramMessageSeam();

// The title of every message box of the shell.
inline wxString InfoTitle() {
  return L"信息：";
}

}  // namespace xl
