// File names: GBK texts inside the system, UTF-8 when handed to the OS.
#pragma once

#include <filesystem>

#include "text/text.hpp"

namespace xl {

// A GBK name as an OS path (UTF-8 on Linux). Bytes that are not valid GBK
// are passed through unchanged. A backslash that is a character of its own
// (never the trail byte of a two-byte character) separates directories like "/".
std::filesystem::path OsPath(std::string_view gbkName);
// An OS path as a GBK name (characters without a GBK form become "&#N;").
Text GbkName(const std::filesystem::path& path);

// The directory of the program file, without a trailing separator, as GBK.
Text RunDirectory();
// dir + "/" + name; name alone when dir is empty.
Text JoinPath(std::string_view dir, std::string_view name);

}  // namespace xl
