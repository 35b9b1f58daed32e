// Windows-style INI profile files in GBK.
//
// Section and key names match without regard to ASCII case. A read is cut to
// fit a 10240-byte buffer with its terminating zero (at most 10239 bytes).
// A write creates the file, section or key as needed, keeps every other line
// as it was, and replaces the file atomically.
#pragma once

#include "text/text.hpp"

namespace xl {

inline constexpr int kIniValueBuffer = 10240;

// "" when the file, section or key name is empty; def when the key is missing.
Text ReadIniValue(std::string_view file, std::string_view section, std::string_view key,
                  std::string_view def = "");
bool WriteIniValue(std::string_view file, std::string_view section, std::string_view key,
                   std::string_view value);

}  // namespace xl
