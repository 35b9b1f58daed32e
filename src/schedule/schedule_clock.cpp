#include "schedule/schedule_clock.hpp"

#include <chrono>

namespace xl {
namespace {

constexpr std::int64_t kMinutesPerDay = 24 * 60;

// The part's decimal form, and "" too when it is 0.
bool PartMatches(std::string_view text, int value) {
  return text == IntegerToText(value) || (value == 0 && text.empty());
}

}  // namespace

Text TimeTextAt(int hour, int minute) {
  return TimeTextOf(IntegerToText(hour), IntegerToText(minute));
}

bool EntryDueAt(std::string_view timeText, int hour, int minute) {
  if (timeText == TimeTextAt(hour, minute)) return true;
  if (hour != 0 && minute != 0) return false;
  // "时" and "分" are two-byte characters: split on them character-aware.
  const int hourMark = Find(timeText, "时");
  if (hourMark == kNotFound) return false;
  const std::string_view hours = timeText.substr(0, hourMark - 1);
  std::string_view rest = timeText.substr(hourMark - 1 + 2);
  if (rest.size() < 2 || rest.substr(rest.size() - 2) != "分") return false;
  const std::string_view minutes = rest.substr(0, rest.size() - 2);
  return PartMatches(hours, hour) && PartMatches(minutes, minute);
}

std::int64_t LocalMinuteNumber(const LocalTime& t) {
  using namespace std::chrono;
  const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                            day{static_cast<unsigned>(t.day)}};
  const std::int64_t days = sys_days{date}.time_since_epoch().count();
  return days * kMinutesPerDay + t.hour * 60 + t.minute;
}

int HourOfMinute(std::int64_t minuteNumber) {
  std::int64_t inDay = minuteNumber % kMinutesPerDay;
  if (inDay < 0) inDay += kMinutesPerDay;
  return static_cast<int>(inDay / 60);
}

int MinuteOfMinute(std::int64_t minuteNumber) {
  std::int64_t inDay = minuteNumber % kMinutesPerDay;
  if (inDay < 0) inDay += kMinutesPerDay;
  return static_cast<int>(inDay % 60);
}

ScheduleChecker::ScheduleChecker(Clock clock) : clock_(std::move(clock)) {}

void ScheduleChecker::Start() {
  if (started_) return;
  started_ = true;
  lastChecked_ = LocalMinuteNumber(clock_()) - 1;
}

int ScheduleChecker::Tick(const Actions& actions) {
  if (!started_ || inTick_) return 0;
  inTick_ = true;
  int runs = 0;
  const auto stopped = [&actions] { return actions.stopped && actions.stopped(); };
  for (;;) {
    if (stopped() || (actions.busy && actions.busy())) break;
    const std::int64_t now = LocalMinuteNumber(clock_());
    if (now <= lastChecked_) break;  // this minute is done, or the clock went back
    // A clock set forward by more than a day: the day before now is what counts.
    if (now - lastChecked_ > kMinutesPerDay) lastChecked_ = now - kMinutesPerDay;
    const std::int64_t minute = lastChecked_ + 1;
    // Checked before its runs: a tick inside one of them never checks it again.
    lastChecked_ = minute;
    const int hour = HourOfMinute(minute);
    const int minuteOfHour = MinuteOfMinute(minute);
    const Schedule entries = actions.entries();
    // A stop ends the list at once: the entries left are not even compared.
    for (std::size_t i = 0; i < entries.size() && !stopped(); ++i) {
      if (!EntryDueAt(entries[i].timeText, hour, minuteOfHour)) continue;
      actions.run(entries[i], i);
      ++runs;
    }
  }
  inTick_ = false;
  return runs;
}

}  // namespace xl
