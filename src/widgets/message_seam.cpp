#include "widgets/message_seam.hpp"

// clang-format off
#include <wx/msgdlg.h>  // before the generic dialog, which builds on it
#include <wx/generic/msgdlgg.h>
// clang-format on

#include <cstdio>
#include <cstdlib>

#include "widgets/accessible_name.hpp"

namespace xl {

MessageSeam DefaultMessageSeam() {
  return [](wxWindow* parent, const wxString& text, const wxString& title) {
    // wx's own dialog, not the toolkit's: a screen reader would take it for
    // a plain window, so it gets the role of the toolkit's message box, an
    // alert whose description is the message.
    wxGenericMessageDialog dialog(parent, text, title, wxOK | wxCENTRE);
    // Its window is made when it is shown.
    dialog.Bind(wxEVT_INIT_DIALOG, [&](wxInitDialogEvent& e) {
      SetDialogRole(&dialog, DialogRole::kAlert, title, text);
      e.Skip();
    });
    dialog.ShowModal();
  };
}

MessageSeam PrintingMessageSeam() {
  return [](wxWindow*, const wxString& text, const wxString& title) {
    wxString shown = text;
    shown.Replace("\n", "\\n");
    std::printf("%s|%s\n", title.utf8_str().data(), shown.utf8_str().data());
    std::fflush(stdout);
  };
}

MessageSeam ProgramMessageSeam() {
  const char* script = std::getenv("XINGLAN_TEST_SCRIPT");
  return script != nullptr && *script != '\0' ? PrintingMessageSeam() : DefaultMessageSeam();
}

}  // namespace xl
