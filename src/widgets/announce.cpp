#include "widgets/announce.hpp"

namespace xl {

void Announce(wxWindow* /*near*/, const wxString& /*text*/) {}

}  // namespace xl
