/*
 * Reads the [network] keys of a run directory's settings file into RunSettings, and formats the
 * settings in effect back as one line. ReadRunSettings fills a local copy key by key, checking
 * each value with WholeNumberIn, so a bad value returns false before *settings is touched.
 */
#include "engine/run_settings.hpp"

#include <algorithm>
#include <optional>

#include "text/ini.hpp"

namespace xl {

namespace {

constexpr std::string_view kSection = "network";
// No INI value holds a line break: the key is missing.
constexpr std::string_view kMissing = "\n";

// The whole number a value is (blanks around it allowed), if it is one in
// [least, most].
std::optional<int> WholeNumberIn(std::string_view value, int least, int most) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // At most nine digits, so number * 10 below cannot overflow an int (999999999 is the largest).
  if (value.empty() || value.size() > 9) return std::nullopt;
  int number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < least || number > most) return std::nullopt;
  return number;
}

}  // namespace

bool ReadRunSettings(std::string_view file, RunSettings* settings, Text* error) {
  RunSettings read;
  struct Key {
    const char* name;
    int least, most;
    int* target;
  };
  // Zero marks connections_per_host as unset, since its least allowed value is 1; a missing
  // host_gap_ms stays 0.
  int connections = 0, gap = 0;
  const Key keys[] = {{"fetch_ahead", 1, 16, &read.fetchAhead},
                      {"publishes_at_once", 1, 8, &read.publishesAtOnce},
                      {"connections_per_host", 1, 32, &connections},
                      {"host_gap_ms", 0, 60000, &gap}};
  for (const Key& key : keys) {
    const Text value = ReadIniValue(file, kSection, key.name, kMissing);
    if (value == kMissing) continue;
    const std::optional<int> number = WholeNumberIn(value, key.least, key.most);
    if (!number) {
      *error = Join({"设置有误：", file, " 中 [network] 的 ", key.name, " 应为 ",
                     IntegerToText(key.least), " 到 ", IntegerToText(key.most),
                     " 之间的整数，现为“", value, "”"});
      return false;
    }
    *key.target = *number;
  }
  // An unset connections_per_host takes the larger of the other two: fetch_ahead=6 and
  // publishes_at_once=2 give 6.
  read.connectionsPerHost =
      connections > 0 ? connections : std::max(read.fetchAhead, read.publishesAtOnce);
  read.hostGap = std::chrono::milliseconds(gap);
  *settings = read;
  return true;
}

// Shows connections_per_host after its default is applied, so the line gives the value the run
// uses.
Text RunSettingsLine(const RunSettings& settings) {
  return Join({"网络设置：fetch_ahead=", IntegerToText(settings.fetchAhead),
               " publishes_at_once=", IntegerToText(settings.publishesAtOnce),
               " connections_per_host=", IntegerToText(settings.connectionsPerHost),
               " host_gap_ms=", IntegerToText(settings.hostGap.count()), "\r\n"});
}

}  // namespace xl
