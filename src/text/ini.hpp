// Windows-style INI profile files in GBK.
//
// Section and key names match without regard to ASCII case. A read is cut to
// fit a 10240-byte buffer with its terminating zero (at most 10239 bytes).
// A write creates the file, section or key as needed, keeps every other line
// as it was, and replaces the file atomically.
#pragma once

#include "text/file_watch.hpp"
#include "text/text.hpp"

namespace xl {

inline constexpr int kIniValueBuffer = 10240;

// "" when the file, section or key name is empty; def when the key is missing.
Text ReadIniValue(std::string_view file, std::string_view section, std::string_view key,
                  std::string_view def = "");
bool WriteIniValue(std::string_view file, std::string_view section, std::string_view key,
                   std::string_view value);

// One INI file for a reader that asks again and again (once per article of a
// run): reads as ReadIniValue does, but reads the file again only when a
// FileWatch says it may have changed, so a read costs one stat while the file
// stays as it is. A change written by anyone is seen at the next read.
class IniFileCache {
 public:
  explicit IniFileCache(Text file, std::chrono::nanoseconds settle = FileWatch::kSettle);

  Text Read(std::string_view section, std::string_view key, std::string_view def = "");
  // How often the file was read from disk.
  int Loads() const { return loads_; }

 private:
  Text file_;
  FileWatch watch_;
  Bytes data_;
  int loads_ = 0;
};

}  // namespace xl
