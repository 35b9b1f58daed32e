// The network settings of a run directory: how far a run fetches ahead, how
// many articles it posts at once, and how it treats each host. They live in
// xinglan.ini beside 日志.log (GBK INI file, section [network]):
//
//   fetch_ahead           1..16, default 4: requests of a run under way at
//                         once while it fetches the next articles' pages, their
//                         tags' own pages and the next list pages ahead of use
//                         (1: one request at a time, no thread of its own)
//   publishes_at_once     1..8, default 1: POSTs under way at once
//   connections_per_host  1..32, default the larger of the two above: never
//                         more exchanges with one host at once
//   host_gap_ms           0..60000, default 0: least time between the starts
//                         of two requests to one host
//
// A missing file, section or key means the default. A value that is no whole
// number in its range refuses the run, with a message naming the key and the
// file.
#pragma once

#include <chrono>

#include "text/text.hpp"

namespace xl {

inline constexpr const char* kSettingsFileName = "xinglan.ini";

struct RunSettings {
  int fetchAhead = 4;
  int publishesAtOnce = 1;
  int connectionsPerHost = 4;
  std::chrono::milliseconds hostGap{0};
};

// Reads file into *settings (defaults for whatever is missing). False, with
// *error saying which key of which file is wrong and why (GBK), when a value
// is bad; *settings is then left as it was.
bool ReadRunSettings(std::string_view file, RunSettings* settings, Text* error);

// One line for a dry run: the settings in effect, as keys of the file.
Text RunSettingsLine(const RunSettings& settings);

}  // namespace xl
