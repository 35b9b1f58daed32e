// The help page of "过滤html标签": an HTML file in the run directory, shown by
// the page's browser without any network access.
#pragma once

#include <string_view>

#include "text/text.hpp"

namespace xl {

// The page's bytes (UTF-8 HTML), built into the program.
std::string_view FilterHelpHtml();
// Writes runDir/filter-help.html when it is not there (a user's own copy is
// never replaced). False only when writing it failed.
bool WriteFilterHelpIfMissing(const Text& runDir);

}  // namespace xl
