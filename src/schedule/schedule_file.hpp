// The schedule and its file time.cif: one entry per line, task id + "|" +
// time text, lines joined by "\r\n", GBK, no byte-order mark and nothing
// after the last line (an empty schedule is a file of zero bytes).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace xl {

// The bare name the schedule file is opened by; it resolves against the
// current directory, which the programs make the run directory.
inline constexpr const char* kScheduleFileName = "time.cif";

struct ScheduleEntry {
  Text taskId;    // as typed: may be empty or name no task
  Text timeText;  // hours + "时" + minutes + "分", as typed
  bool operator==(const ScheduleEntry&) const = default;
};
using Schedule = std::vector<ScheduleEntry>;

// hours + "时" + minutes + "分".
Text TimeTextOf(std::string_view hours, std::string_view minutes);

// Lines split at "\r\n"; a line that does not split at "|" into exactly two
// pieces is skipped.
Schedule ParseSchedule(std::string_view fileText);
// The file text of the schedule (the reverse of ParseSchedule for the lines
// it keeps).
Text ScheduleFileText(const Schedule& schedule);

// Reads the file; a missing or unreadable file gives the empty schedule.
Schedule LoadSchedule(std::string_view fileName);
// Replaces the file atomically; on failure the old file is untouched and the
// reason is given (GBK, for "保存失败：" + reason).
std::optional<Text> SaveSchedule(std::string_view fileName, const Schedule& schedule);

}  // namespace xl
