#include "app/message_seam.hpp"

#include <wx/msgdlg.h>

namespace xl {

MessageSeam DefaultMessageSeam() {
  return [](wxWindow* parent, const wxString& text, const wxString& title) {
    wxMessageBox(text, title, wxOK, parent);
  };
}

}  // namespace xl
