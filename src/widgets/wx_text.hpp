// The one place where the system's GBK texts meet wxString.
#pragma once

#include <wx/string.h>

#include "text/text.hpp"

namespace xl {

// GBK text for a widget. Bytes that are not valid GBK are shown one by one
// as Latin-1, so nothing vanishes silently.
wxString ToWx(std::string_view gbk);
// The same as UTF-8 bytes, for views that hold UTF-8.
std::string Utf8ForDisplay(std::string_view gbk);
// Widget text into the system: GBK, characters without a GBK form as "&#N;".
Text FromWx(const wxString& text);

}  // namespace xl
