// When the entries of a schedule are due, and the minute checker that runs
// them once timing has been started.
//
// A minute of local time is checked exactly once from the minute timing
// started in onwards, however the ticks fall: the checker remembers the last
// minute it checked and, at each tick, checks every later minute up to the
// clock's current one, in order, re-reading the clock after each, so minutes
// that passed during long runs are checked right after them. A clock set
// back checks nothing until it passes the last checked minute again; a
// clock set forward by more than a day checks only the last day.
//
// Threading: one thread (the window thread, or the command-line runner's).
// Run callbacks may pump events; a tick that starts inside a run (a timer
// firing during its waits) returns at once without checking anything.
#pragma once

#include <cstdint>
#include <functional>

#include "schedule/schedule_file.hpp"
#include "text/host.hpp"

namespace xl {

// The time text of a moment: hour and minute in decimal without leading
// zeros, "9时5分", "23时0分".
Text TimeTextAt(int hour, int minute);

// The entry's time text names this hour and minute: it equals TimeTextAt
// byte for byte, or does so once an empty hour or minute text is read as 0
// ("23时分" is 23:00, as older versions wrote full hours).
bool EntryDueAt(std::string_view timeText, int hour, int minute);

// Minutes since 1970-01-01 00:00 of the same local calendar (not UTC): one
// number per wall-clock minute, consecutive across days.
std::int64_t LocalMinuteNumber(const LocalTime& t);
// The wall-clock hour and minute of a local minute number.
int HourOfMinute(std::int64_t minuteNumber);
int MinuteOfMinute(std::int64_t minuteNumber);

class ScheduleChecker {
 public:
  using Clock = std::function<LocalTime()>;
  struct Actions {
    // True while any task run is under way (a hand run or a timed one): no
    // minute is checked then; the minutes wait for the run to end.
    std::function<bool()> busy;
    // The entries in force, read afresh for every minute checked.
    std::function<Schedule()> entries;
    // Runs one due entry; returns when its run has ended.
    std::function<void(const ScheduleEntry&, std::size_t index)> run;
    // True once timing is to end (the program was told to stop): no further
    // entry runs, not even one due in the minute under way, and the tick
    // returns at once, however many entries are left.
    std::function<bool()> stopped;
  };

  explicit ScheduleChecker(Clock clock);

  // Timing starts with the clock's current minute (which the next tick
  // checks). Starting again while started changes nothing.
  void Start();
  bool Started() const { return started_; }

  // Checks every minute not yet checked up to the clock's current one, and
  // for each runs the due entries in list order, until stopped. Returns the
  // number of runs.
  int Tick(const Actions& actions);

  // The last minute checked (LocalMinuteNumber), meaningful once started.
  std::int64_t LastChecked() const { return lastChecked_; }

 private:
  Clock clock_;
  bool started_ = false;
  bool inTick_ = false;
  std::int64_t lastChecked_ = 0;
};

}  // namespace xl
