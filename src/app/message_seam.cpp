#include "app/message_seam.hpp"

// clang-format off
#include <wx/msgdlg.h>  // before the generic dialog, which builds on it
#include <wx/generic/msgdlgg.h>
// clang-format on

#include <cstdio>
#include <cstdlib>

namespace xl {

MessageSeam DefaultMessageSeam() {
  return [](wxWindow* parent, const wxString& text, const wxString& title) {
    // wx's own dialog rather than the toolkit's: its stock button takes the
    // program's Chinese label whatever the system locale.
    wxGenericMessageDialog dialog(parent, text, title, wxOK | wxCENTRE);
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
