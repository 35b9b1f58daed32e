// The program's version number ("1.2.0"), one for both programs.
#pragma once

#include <string_view>

namespace xl {

const char* ProgramVersion();

// Dotted decimal versions compared part by part ("1.10" > "1.9"; a missing
// part is 0, so "1.2" == "1.2.0"); <0, 0, >0. Non-digits end a part.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace xl
