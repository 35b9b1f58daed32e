// schedule: the timed runs of the page "定时控制", headless, from time.cif.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "cli_host.hpp"
#include "commands.hpp"
#include "engine/record_file.hpp"
#include "engine/run_dir_lock.hpp"
#include "engine/task_runner.hpp"
#include "schedule/schedule_clock.hpp"
#include "store_access.hpp"
#include "terminal.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl::cli {
namespace {

// Local wall-clock time moved by a fixed number of seconds (civil arithmetic:
// a test clock that starts at a chosen time of day and runs on).
LocalTime Shifted(const LocalTime& t, std::int64_t seconds) {
  using namespace std::chrono;
  const sys_days date{year{t.year} / month{static_cast<unsigned>(t.month)} /
                      day{static_cast<unsigned>(t.day)}};
  const sys_seconds at = date + hours{t.hour} + minutes{t.minute} + std::chrono::seconds{t.second} +
                         std::chrono::seconds{seconds};
  const sys_days day0 = floor<days>(at);
  const year_month_day ymd{day0};
  const hh_mm_ss<std::chrono::seconds> time{at - day0};
  return {int(ymd.year()),           int(unsigned(ymd.month())),  int(unsigned(ymd.day())),
          int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count())};
}

// "H:MM" or "H:MM:SS" -> seconds into the day; -1 when malformed.
std::int64_t SecondsOfDay(const std::string& text) {
  int h = -1, m = -1, s = 0;
  char tail = 0;
  const int n = std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail);
  if (n < 2 || n > 3 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return -1;
  return h * 3600 + m * 60 + s;
}

}  // namespace

int ScheduleCommand(const Text& runDir, const ScheduleOptions& options) {
  std::int64_t clockShift = 0;
  if (!options.startAt.empty()) {
    const std::int64_t wanted = SecondsOfDay(options.startAt);
    if (wanted < 0) {
      Complain(U8(u8"--at 需要 时:分 或 时:分:秒，例如 2:30"));
      return kExitUsage;
    }
    const LocalTime now = Now();
    clockShift = wanted - (now.hour * 3600 + now.minute * 60 + now.second);
  }

  // Signals first: from here on no thread may take them by default.
  BlockStopSignals();
  ProcessState state(runDir);
  CliHost host(state, false, options.verbose);
  ShowWebReports(state, host, options.verbose);
  SignalWatcher watcher(host);

  if (!OpenDatabase(state)) return kExitNoDatabase;
  // time.cif and 日志.log are bare names in the run directory.
  if (::chdir(OsPath(runDir).c_str()) != 0) {
    Complain(U8(u8"无法进入运行目录：") + GbkForDisplay(runDir));
    return kExitNoDatabase;
  }
  // The schedule owns the run directory while it keeps time, like `run`.
  RunDirLock lock;
  if (const RunDirLock::Outcome outcome = lock.Acquire(runDir, RunDirLock::Holder::kSchedule);
      outcome != RunDirLock::Outcome::kHeld) {
    Complain(GbkForDisplay(lock.Message()));
    return outcome == RunDirLock::Outcome::kBusy ? kExitBusy : kExitRefused;
  }
  // The history and what the journal knows of an earlier run that ended
  // abruptly, as before a run.
  if (!state.log.Load()) {
    Complain(GbkForDisplay("运行记录无法读取，定时运行未开始：" + state.log.LoadError()));
    return kExitRecordFailed;
  }
  for (const Text& file :
       {state.journal.FileName(), state.CookiePath(), state.IniPath(), Text(kScheduleFileName)}) {
    if (const Text reason = NotRegularFileReason(file); !reason.empty()) {
      Complain(GbkForDisplay("文件不可用，定时运行未开始：" + reason));
      return kExitRefused;
    }
  }
  if (!state.journal.Load()) {
    Complain(GbkForDisplay("运行记录无法读取，定时运行未开始：" + state.journal.LoadError()));
    return kExitRecordFailed;
  }
  if (!state.journal.Reconcile(state.log, true)) {
    Complain(GbkForDisplay("运行记录无法保存，定时运行未开始：" + state.journal.LastError()));
    return kExitRecordFailed;
  }
  if (Text error; !state.LoadSettings(&error)) {
    Complain(GbkForDisplay(error + "，定时运行未开始"));
    return kExitRefused;
  }
  Bytes fileBytes = ReadWholeFile(kScheduleFileName);
  Schedule schedule = ParseSchedule(BytesToText(fileBytes));
  Complain(U8(u8"定时任务 ") + std::to_string(schedule.size()) +
           U8(u8" 个（time.cif）；Ctrl-C、SIGTERM 或 SIGHUP 停止"));

  const Text startLine = "开始定时任务中.....\r\n";
  state.log.Append(startLine);
  host.ProgressAppended(startLine);
  if (!state.log.Save()) {
    Complain(GbkForDisplay("运行记录无法保存，定时运行未开始：" + state.log.LastError()));
    return kExitRecordFailed;
  }

  TaskRunner runner(MakeEngineServices(state, host));
  ScheduleChecker checker([clockShift] { return Shifted(Now(), clockShift); });
  checker.Start();

  ScheduleChecker::Actions actions;
  actions.busy = [&] { return runner.Running() || host.StopSignal() != 0; };
  actions.entries = [&] { return schedule; };
  actions.run = [&](const ScheduleEntry& entry, std::size_t) {
    // Settings changed meanwhile count from this run on; bad ones start no run.
    if (Text error; !state.LoadSettings(&error)) {
      host.FlushOutput();
      Complain(GbkForDisplay(error + "，定时任务 " + entry.taskId + " 未运行"));
      return;
    }
    // A task that does not exist runs all the same and fails its login.
    state.currentTaskId = entry.taskId;
    runner.RunTask(entry.taskId);
    state.log.Save();
  };
  // A stop signal lets the article under way finish, then ends timing: no
  // other entry starts, also none due in the same minute.
  actions.stopped = [&] { return host.StopSignal() != 0 || !runner.RecordFailure().empty(); };

  bool unreadableSaid = false;  // the file could not be read at the last look, and it was said
  while (host.StopSignal() == 0 && runner.RecordFailure().empty()) {
    // The file is read again whenever its bytes change. One that cannot be
    // read meanwhile (a pipe or a device put in its place, no permission)
    // is not an empty schedule: the entries go on as they were, with a word.
    Bytes now;
    const int err = ReadRegularFile(kScheduleFileName, now);
    if (err != 0 && err != ENOENT) {
      if (!unreadableSaid) {
        Complain(GbkForDisplay("定时任务文件无法读取，定时任务照旧：" +
                               FileReadErrorText(kScheduleFileName, err)));
      }
      unreadableSaid = true;
    } else {
      unreadableSaid = false;
      if (now != fileBytes) {
        fileBytes = std::move(now);
        schedule = ParseSchedule(BytesToText(fileBytes));
        Complain(U8(u8"time.cif 已更改，定时任务 ") + std::to_string(schedule.size()) +
                 U8(u8" 个"));
      }
    }
    checker.Tick(actions);
    host.WaitForEvents(std::chrono::milliseconds(1000));
  }

  state.log.Save();
  host.FlushOutput();  // the runs' lines before anything said below
  // The records of what was published cannot be kept: timing stops rather
  // than publish what a later run would publish again.
  if (!runner.RecordFailure().empty()) {
    Complain(GbkForDisplay("运行记录无法保存，任务已停止：" + runner.RecordFailure()));
    return kExitRecordFailed;
  }
  Complain(U8(u8"定时运行已按停止请求结束"));
  return kExitOk;
}

}  // namespace xl::cli
