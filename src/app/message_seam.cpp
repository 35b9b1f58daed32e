#include "app/message_seam.hpp"

// clang-format off
#include <wx/msgdlg.h>  // before the generic dialog, which builds on it
#include <wx/generic/msgdlgg.h>
// clang-format on

namespace xl {

MessageSeam DefaultMessageSeam() {
  return [](wxWindow* parent, const wxString& text, const wxString& title) {
    // wx's own dialog rather than the toolkit's: its stock button takes the
    // program's Chinese label whatever the system locale.
    wxGenericMessageDialog dialog(parent, text, title, wxOK | wxCENTRE);
    dialog.ShowModal();
  };
}

}  // namespace xl
