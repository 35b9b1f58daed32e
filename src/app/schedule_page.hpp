// The page "定时控制": the schedule list and its buttons, time.cif, and the
// timer that runs due entries once timing has been started.
//
// Owned by the main window and living on the window thread. A timed run
// executes inside the timer's handler; its waits pump events, so the timer
// fires again meanwhile: the checker ignores such a tick, and the minutes
// that pass during the run are checked right after it. No minute is checked
// while any run (hand or timed) is under way.
#pragma once

#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "schedule/schedule_clock.hpp"

namespace xl {

class MainWindow;

class SchedulePage {
 public:
  explicit SchedulePage(MainWindow& window);
  SchedulePage(const SchedulePage&) = delete;
  SchedulePage& operator=(const SchedulePage&) = delete;

  // Start-up: fills the list from time.cif (missing file: empty list). A
  // file that is there but cannot be read (no permission; a directory, a
  // pipe or a device in its place, never waited on) is said, and "保存"
  // never writes over it: the schedule it holds is unknown.
  void Load();
  void Add();          // "添加"
  void Delete();       // "删除"
  void Save();         // "保存"
  void StartTiming();  // "开始定时"
  // One timer tick: check the minutes not yet checked.
  void OnTimer();

  // The entries as the list shows them.
  Schedule Entries() const;
  bool TimingStarted() const { return checker_.Started(); }

  // Local time; tests put a clock of their own here.
  std::function<LocalTime()> clock = [] { return Now(); };
  // Timer period once timing is started. The checker keeps the minutes,
  // so the period only bounds how late a due run starts.
  static constexpr int kTickMs = 1000;

 private:
  void RunEntry(const ScheduleEntry& entry, std::size_t index);
  long AppendRow(const Text& taskId, const Text& timeText);

  MainWindow& w_;
  ScheduleChecker checker_;
  Text loadFailure_;                      // why time.cif could not be read at start-up
  std::uint64_t nextRowKey_ = 1;          // item data: finds a row again after a run
  std::vector<wxUIntPtr> keysOfEntries_;  // the rows of the last Entries() snapshot
};

// The text an integer box holds after losing the focus: the decimal form of
// the integer it denotes (leading zeros dropped, clamped to 32 bits); 0 as
// "0", or as "" when zeroAsEmpty.
Text IntegerBoxText(std::string_view typed, bool zeroAsEmpty);

}  // namespace xl
