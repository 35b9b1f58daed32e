// Which entries are due at a minute, and the minute checker on an injected clock.
#include "schedule/schedule_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace xl {
namespace {

struct DueCase {
  const char* name;
  const char* timeText;
  int hour, minute;
  bool due;
};

class EntryDueAt_ : public ::testing::TestWithParam<DueCase> {};

TEST_P(EntryDueAt_, MatchesTheTimeTextOfTheMinute) {
  const DueCase& c = GetParam();
  EXPECT_EQ(EntryDueAt(c.timeText, c.hour, c.minute), c.due);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EntryDueAt_,
    ::testing::Values(DueCase{"Plain", "2时30分", 2, 30, true},
                      DueCase{"OtherMinute", "2时30分", 2, 31, false},
                      DueCase{"NoLeadingZeros", "9时5分", 9, 5, true},
                      DueCase{"LeadingZerosNeverMatch", "09时05分", 9, 5, false},
                      DueCase{"FullHourWithZero", "23时0分", 23, 0, true},
                      DueCase{"FullHourWithEmptyMinutes", "23时分", 23, 0, true},
                      DueCase{"EmptyMinutesAreNotAnyMinute", "23时分", 23, 5, false},
                      DueCase{"MidnightWithZeros", "0时0分", 0, 0, true},
                      DueCase{"MidnightEmpty", "时分", 0, 0, true},
                      DueCase{"EmptyHourKeepsMinute", "时15分", 0, 15, true},
                      DueCase{"EmptyHourIsNotOtherHours", "时15分", 1, 15, false},
                      DueCase{"EmptyText", "", 0, 0, false},
                      DueCase{"NoMinuteMark", "0时0", 0, 0, false},
                      DueCase{"GarbageHour", "x时分", 0, 0, false},
                      DueCase{"BeyondTheDay", "24时0分", 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeTextAt, HasNoLeadingZeros) {
  EXPECT_EQ(TimeTextAt(9, 5), "9时5分");
  EXPECT_EQ(TimeTextAt(23, 0), "23时0分");
  EXPECT_EQ(TimeTextAt(0, 0), "0时0分");
}

TEST(LocalMinuteNumber, IsConsecutiveAcrossMidnightAndMonths) {
  EXPECT_EQ(LocalMinuteNumber({2026, 12, 31, 23, 59, 59}) + 1,
            LocalMinuteNumber({2027, 1, 1, 0, 0, 0}));
  EXPECT_EQ(LocalMinuteNumber({2028, 2, 28, 23, 59, 0}) + 1,
            LocalMinuteNumber({2028, 2, 29, 0, 0, 0}));
  const std::int64_t m = LocalMinuteNumber({2026, 12, 12, 21, 7, 30});
  EXPECT_EQ(HourOfMinute(m), 21);
  EXPECT_EQ(MinuteOfMinute(m), 7);
}

// A clock the test sets; runs may move it on (a run that lasts).
class Checker : public ::testing::Test {
 protected:
  struct Run {
    Text taskId;
    Text at;  // the clock's hour and minute when the run started
    bool operator==(const Run&) const = default;
  };

  // Sets the clock to day (0 = 2026-12-12), hour:minute:second.
  void Set(int day, int hour, int minute, int second = 0) {
    using namespace std::chrono;
    const year_month_day date{sys_days{2026y / December / 12} + days{day}};
    now_ = {int(date.year()),
            int(unsigned(date.month())),
            int(unsigned(date.day())),
            hour,
            minute,
            second};
  }

  ScheduleChecker::Actions Actions() {
    return {[this] { return busy_; },
            [this] {
              ++entriesRead_;
              return entries_;
            },
            [this](const ScheduleEntry& e, std::size_t) {
              runs_.push_back({e.taskId, TimeTextAt(now_.hour, now_.minute)});
              if (auto hook = onRun_) hook(e);
            },
            [this] { return stopped_; }};
  }
  int Tick() { return checker_.Tick(Actions()); }

  LocalTime now_{};
  Schedule entries_;
  bool busy_ = false;
  bool stopped_ = false;
  int entriesRead_ = 0;
  std::vector<Run> runs_;
  std::function<void(const ScheduleEntry&)> onRun_;
  ScheduleChecker checker_{[this] { return now_; }};
};

TEST_F(Checker, NothingRunsBeforeStart) {
  entries_ = {{"5", "2时30分"}};
  Set(0, 2, 30);
  EXPECT_EQ(Tick(), 0);
  EXPECT_FALSE(checker_.Started());
}

TEST_F(Checker, TheStartMinuteIsCheckedAndEveryMinuteOnlyOnce) {
  entries_ = {{"5", "2时30分"}, {"6", "2时31分"}};
  Set(0, 2, 30, 40);
  checker_.Start();
  EXPECT_EQ(Tick(), 1);
  Set(0, 2, 30, 59);
  EXPECT_EQ(Tick(), 0);  // same minute again
  checker_.Start();      // a second "开始定时" does not restart the minutes
  EXPECT_EQ(Tick(), 0);
  Set(0, 2, 31, 0);
  EXPECT_EQ(Tick(), 1);
  EXPECT_EQ(runs_, (std::vector<Run>{{"5", "2时30分"}, {"6", "2时31分"}}));
}

TEST_F(Checker, EntriesOfOneMinuteRunInListOrderTheSameTaskTwice) {
  entries_ = {{"7", "3时0分"}, {"5", "3时1分"}, {"5", "3时0分"}, {"8", "3时分"}};
  Set(0, 2, 59);
  checker_.Start();
  Tick();
  Set(0, 3, 0, 30);
  Tick();
  EXPECT_EQ(runs_, (std::vector<Run>{{"7", "3时0分"}, {"5", "3时0分"}, {"8", "3时0分"}}));
}

TEST_F(Checker, MinutesPassedDuringALongRunAreCheckedRightAfterIt) {
  entries_ = {{"1", "2时30分"}, {"2", "2时31分"}, {"3", "2时33分"}, {"4", "2时30分"}};
  onRun_ = [this](const ScheduleEntry& e) {
    if (e.taskId == "1") Set(0, 2, 35, 10);  // the first run lasts five minutes
  };
  Set(0, 2, 30);
  checker_.Start();
  EXPECT_EQ(Tick(), 4);
  // Task 4 shares task 1's minute and runs right after it; then the missed minutes.
  EXPECT_EQ(runs_, (std::vector<Run>{
                       {"1", "2时30分"}, {"4", "2时35分"}, {"2", "2时35分"}, {"3", "2时35分"}}));
  EXPECT_EQ(Tick(), 0);
}

TEST_F(Checker, DriftingTicksNeitherSkipNorRepeatAMinute) {
  entries_ = {{"1", "2时31分"}, {"2", "2时32分"}};
  Set(0, 2, 30, 59);
  checker_.Start();
  Tick();
  Set(0, 2, 32, 1);  // the tick of 2:31 never came
  Tick();
  Set(0, 2, 32, 58);
  Tick();
  EXPECT_EQ(runs_, (std::vector<Run>{{"1", "2时32分"}, {"2", "2时32分"}}));
}

TEST_F(Checker, AClockSetBackChecksNoMinuteTwice) {
  entries_ = {{"1", "2时30分"}, {"2", "2时40分"}};
  Set(0, 2, 40);
  checker_.Start();
  Tick();
  Set(0, 2, 25);  // set back a quarter of an hour
  Tick();
  Set(0, 2, 30);
  Tick();
  Set(0, 2, 40);
  Tick();
  EXPECT_EQ(runs_, (std::vector<Run>{{"2", "2时40分"}}));
  Set(0, 2, 41);
  Tick();
  Set(1, 2, 30);  // the next day it is due again
  Tick();
  EXPECT_EQ(runs_, (std::vector<Run>{{"2", "2时40分"}, {"1", "2时30分"}}));
}

TEST_F(Checker, AClockSetForwardBeyondADayChecksOnlyTheLastDay) {
  entries_ = {{"1", "1时0分"}, {"2", "3时0分"}};
  Set(0, 2, 0);
  checker_.Start();
  Tick();
  Set(3, 2, 0);  // three days later
  EXPECT_EQ(Tick(), 2);
  // 3:00 of the day before, then 1:00 of today; each once.
  EXPECT_EQ(runs_, (std::vector<Run>{{"2", "2时0分"}, {"1", "2时0分"}}));
}

TEST_F(Checker, NoCheckDuringAHandRunDueEntriesRunAfterItInOrder) {
  entries_ = {{"1", "2时31分"}, {"2", "2时30分"}, {"3", "2时32分"}};
  Set(0, 2, 29);
  checker_.Start();
  Tick();
  busy_ = true;  // a hand run from 2:29 to 2:33
  for (int m = 30; m <= 33; ++m) {
    Set(0, 2, m);
    EXPECT_EQ(Tick(), 0);
  }
  busy_ = false;
  Tick();
  EXPECT_EQ(runs_, (std::vector<Run>{{"2", "2时33分"}, {"1", "2时33分"}, {"3", "2时33分"}}));
}

TEST_F(Checker, ATickInsideATimedRunDoesNothing) {
  entries_ = {{"1", "2时30分"}, {"2", "2时31分"}};
  int inner = -1;
  onRun_ = [&](const ScheduleEntry& e) {
    if (e.taskId != "1") return;
    Set(0, 2, 31);
    inner = Tick();  // the timer fired while the run pumped events
  };
  Set(0, 2, 30);
  checker_.Start();
  EXPECT_EQ(Tick(), 2);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(runs_, (std::vector<Run>{{"1", "2时30分"}, {"2", "2时31分"}}));
}

TEST_F(Checker, MidnightAndFullHoursAcrossTheDay) {
  entries_ = {{"1", "0时0分"}, {"2", "时分"}, {"3", "23时分"}, {"4", "23时0分"}};
  Set(0, 22, 59);
  checker_.Start();
  Tick();
  Set(0, 23, 0);
  Tick();
  Set(1, 0, 0, 5);
  Tick();
  EXPECT_EQ(runs_, (std::vector<Run>{
                       {"3", "23时0分"}, {"4", "23时0分"}, {"1", "0时0分"}, {"2", "0时0分"}}));
}

TEST_F(Checker, EntriesAreReadAfreshForEveryMinute) {
  entries_ = {{"1", "2时30分"}};
  onRun_ = [this](const ScheduleEntry&) {
    entries_.push_back({"2", "2时31分"});  // added during the run
    Set(0, 2, 31);
  };
  Set(0, 2, 30);
  checker_.Start();
  Tick();
  EXPECT_EQ(runs_, (std::vector<Run>{{"1", "2时30分"}, {"2", "2时31分"}}));
}

// A stop signal during the first of many runs due in one minute: the rest of
// that minute's entries and every later minute are dropped, so the program
// can end as soon as the run under way does.
TEST_F(Checker, AStopDuringARunStartsNoOtherEntryOfTheMinuteOrLater) {
  entries_.assign(5000, ScheduleEntry{"1", "2时30分"});
  entries_.push_back({"2", "2时31分"});
  onRun_ = [this](const ScheduleEntry&) {
    stopped_ = true;
    Set(0, 2, 45);  // the run lasted; later minutes are due too
  };
  Set(0, 2, 30);
  checker_.Start();
  EXPECT_EQ(Tick(), 1);
  EXPECT_EQ(runs_, (std::vector<Run>{{"1", "2时30分"}}));
  EXPECT_EQ(entriesRead_, 1);
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(entriesRead_, 1);
}

}  // namespace
}  // namespace xl
