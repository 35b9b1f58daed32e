/*
 * Runs the schedule page: it fills the list from the schedule file at start-up, lets the buttons
 * add, delete and save rows, and on each timer tick hands the checker the list's entries and runs
 * those that are due. AppendRow gives each row a unique key as its item data. OnTimer snapshots
 * these keys together with Entries(), so RunEntry can find its row again even after rows have
 * moved. A read failure at load is kept in loadFailure_, and Save then refuses to write, so the
 * unread file is never replaced.
 */
#include "app/schedule_page.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>

#include "app/main_window.hpp"
#include "engine/record_file.hpp"
#include "text/stream.hpp"
#include "widgets/wx_text.hpp"

namespace xl {
namespace {

constexpr int kIdColumn = 0;
constexpr int kTimeColumn = 1;
constexpr int kLastRunColumn = 2;

// Each field is zero-padded to a fixed width; snprintf cuts the text to the 32-byte buffer if the
// values are unusually wide.
Text LastRunText(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

}  // namespace

// The parsed value is clamped to the 32-bit range, so "0042" gives "42" and "99999999999" gives
// "2147483647". A 0 turns into "" only when zeroAsEmpty is set, which only the task id box uses.
Text IntegerBoxText(std::string_view typed, bool zeroAsEmpty) {
  const std::int64_t value =
      std::clamp<std::int64_t>(ToInteger(typed), std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
  if (value == 0 && zeroAsEmpty) return "";
  return IntegerToText(value);
}

// The checker reads the time through this->clock() on each call, so a clock that a test sets after
// construction still takes effect.
SchedulePage::SchedulePage(MainWindow& window) : w_(window), checker_([this] { return clock(); }) {
  wxListCtrl* list = w_.超级列表框2;
  // Columns are inserted only when the list has none, so the same list never gets them twice.
  if (list->GetColumnCount() == 0) {
    list->InsertColumn(kIdColumn, L"任务ID", wxLIST_FORMAT_LEFT, 50);
    list->InsertColumn(kTimeColumn, L"任务时间", wxLIST_FORMAT_LEFT, 200);
    list->InsertColumn(kLastRunColumn, L"最后执行时间", wxLIST_FORMAT_LEFT, 200);
  }
  w_.按钮3->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Add(); });
  w_.按钮4->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Delete(); });
  w_.按钮7->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { StartTiming(); });
  w_.按钮6->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Save(); });
  w_.Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); }, w_.时钟1.GetId());
}

long SchedulePage::AppendRow(const Text& taskId, const Text& timeText) {
  wxListCtrl* list = w_.超级列表框2;
  const long row = list->InsertItem(list->GetItemCount(), ToWx(taskId));
  list->SetItem(row, kTimeColumn, ToWx(timeText));
  // Keys start at 1 and only grow, so FindItem later matches at most one row.
  list->SetItemPtrData(row, nextRowKey_++);
  return row;
}

void SchedulePage::Load() {
  Bytes bytes;
  // A missing file (ENOENT) leaves bytes empty and the list empty; any other error is recorded,
  // and nothing is parsed.
  if (const int err = ReadRegularFile(kScheduleFileName, bytes); err != 0 && err != ENOENT) {
    loadFailure_ = FileReadErrorText(kScheduleFileName, err);
    w_.Message(L"定时任务无法读取：" + ToWx(loadFailure_) +
               L"\n保存定时任务不会改写该文件；请处理该文件后重新启动本程序。");
    return;
  }
  for (const ScheduleEntry& entry : ParseSchedule(BytesToText(bytes))) {
    AppendRow(entry.taskId, entry.timeText);
  }
}

void SchedulePage::Add() {
  // The boxes' texts as they read once the click has taken the focus.
  const Text hours = IntegerBoxText(FromWx(w_.编辑框2->GetValue()), false);
  const Text minutes = IntegerBoxText(FromWx(w_.编辑框3->GetValue()), false);
  const Text taskId = IntegerBoxText(FromWx(w_.编辑框4->GetValue()), true);
  // ChangeValue writes the normalised texts back without sending text-change events.
  w_.编辑框2->ChangeValue(ToWx(hours));
  w_.编辑框3->ChangeValue(ToWx(minutes));
  w_.编辑框4->ChangeValue(ToWx(taskId));
  AppendRow(taskId, TimeTextOf(hours, minutes));
}

void SchedulePage::Delete() {
  wxListCtrl* list = w_.超级列表框2;
  // Only the first selected row is removed.
  const long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row >= 0) list->DeleteItem(row);
}

void SchedulePage::Save() {
  if (!loadFailure_.empty()) {
    w_.Message(L"保存失败：启动时未能读取 " + ToWx(loadFailure_) +
               L"，为免丢失其中的定时任务，未改写该文件");
    return;
  }
  // SaveSchedule returns a reason only on failure; an empty optional means success.
  if (std::optional<Text> reason = SaveSchedule(kScheduleFileName, Entries())) {
    w_.Message(L"保存失败：" + ToWx(*reason));
  } else {
    w_.Message(L"保存成功");
  }
}

void SchedulePage::StartTiming() {
  checker_.Start();
  // The timer is started only when it is stopped, so a repeated click keeps the running period.
  if (!w_.时钟1.IsRunning()) w_.时钟1.Start(kTickMs);
  // The line belongs to the run history like any progress line.
  w_.SyncProgressFromBox();
  const Text line = "开始定时任务中.....\r\n";
  w_.state_.log.Append(line);
  w_.AppendProgress(line);
}

Schedule SchedulePage::Entries() const {
  wxListCtrl* list = w_.超级列表框2;
  Schedule entries;
  for (long row = 0; row < list->GetItemCount(); ++row) {
    entries.push_back(
        {FromWx(list->GetItemText(row, kIdColumn)), FromWx(list->GetItemText(row, kTimeColumn))});
  }
  return entries;
}

void SchedulePage::OnTimer() {
  ScheduleChecker::Actions actions;
  // A pending close also counts as busy, so no new timed run begins once the window is waiting to
  // close.
  actions.busy = [this] { return w_.runner_->Running() || w_.closeAfterRun_; };
  actions.entries = [this] {
    // The keys are taken in the same pass as Entries(), so entry index i matches
    // keysOfEntries_[i].
    keysOfEntries_.clear();
    for (long row = 0; row < w_.超级列表框2->GetItemCount(); ++row) {
      keysOfEntries_.push_back(w_.超级列表框2->GetItemData(row));
    }
    return Entries();
  };
  actions.run = [this](const ScheduleEntry& entry, std::size_t index) { RunEntry(entry, index); };
  checker_.Tick(actions);
  // Closed during a timed run: the run has returned, so the window can go.
  if (w_.closeAfterRun_ && !w_.runner_->Running()) {
    w_.时钟1.Stop();
    w_.Destroy();
  }
}

void SchedulePage::RunEntry(const ScheduleEntry& entry, std::size_t index) {
  // The row may have moved or gone while earlier runs of this tick pumped events.
  wxListCtrl* list = w_.超级列表框2;
  // A row deleted meanwhile gives FindItem -1, and then no last-run time is written, but the run
  // still proceeds.
  if (index < keysOfEntries_.size()) {
    const long row = list->FindItem(-1, keysOfEntries_[index]);
    if (row >= 0) list->SetItem(row, kLastRunColumn, ToWx(LastRunText(clock())));
  }
  // A timed run: no start or end line, the stop flag as it is, and the
  // current task id left at the entry's.
  w_.state_.currentTaskId = entry.taskId;
  w_.SyncProgressFromBox();
  // Bad network settings start no run; the progress page says why.
  if (Text error; !w_.state_.LoadSettings(&error)) {
    w_.state_.log.Append(error + "，定时任务未运行\r\n");
    w_.host_.ProgressAppended(error + "，定时任务未运行\r\n");
    return;
  }
  w_.runner_->RunTask(entry.taskId);
}

}  // namespace xl
