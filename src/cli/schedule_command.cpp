// schedule: the timed runs of the page "定时控制", headless, from time.cif.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "cli_host.hpp"
#include "commands.hpp"
#include "engine/engine.hpp"
#include "schedule/schedule_clock.hpp"
#include "store_access.hpp"
#include "terminal.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl::cli {
namespace {

// The run-directory owner lock, held while timing is on, so `run` and a
// second `schedule` refuse this directory meanwhile. The same lock file as
// `run` takes; this is the command's one place that takes it.
class RunDirectoryLock {
 public:
  explicit RunDirectoryLock(const Text& runDir) {
    fd_ = ::open(OsPath(JoinPath(JoinPath(runDir, "User"), "run.lock")).c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~RunDirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RunDirectoryLock(const RunDirectoryLock&) = delete;
  RunDirectoryLock& operator=(const RunDirectoryLock&) = delete;
  bool Locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// SIGHUP (the terminal or session went away, or a service manager's stop)
// stops like SIGINT and SIGTERM. The signal watcher of the host takes those
// two; this one hands SIGHUP to the same host. Blocked before any thread starts.
class HangupWatcher {
 public:
  explicit HangupWatcher(CliHost& host) : host_(host) {
    thread_ = std::thread([this] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGHUP);
      while (!quit_.load()) {
        timespec slice{0, 100 * 1000 * 1000};
        if (sigtimedwait(&set, nullptr, &slice) == SIGHUP) host_.OnSignal(SIGHUP);
      }
    });
  }
  ~HangupWatcher() {
    quit_.store(true);
    thread_.join();
  }
  HangupWatcher(const HangupWatcher&) = delete;
  HangupWatcher& operator=(const HangupWatcher&) = delete;

  static void Block() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

 private:
  CliHost& host_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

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
  HangupWatcher::Block();
  BlockStopSignals();
  ProcessState state(runDir);
  CliHost host(state, options.verbose);
  SignalWatcher watcher(host);
  HangupWatcher hangup(host);

  if (!OpenDatabase(state)) return kExitNoDatabase;
  // time.cif and 日志.log are bare names in the run directory.
  if (::chdir(OsPath(runDir).c_str()) != 0) {
    Complain(U8(u8"无法进入运行目录：") + GbkForDisplay(runDir));
    return kExitNoDatabase;
  }
  RunDirectoryLock lock(runDir);
  if (!lock.Locked()) {
    Complain(U8(u8"另一个 xinglan-cli 正在这个运行目录中运行任务"));
    return kExitBusy;
  }

  state.log.Load();
  Bytes fileBytes = ReadWholeFile(kScheduleFileName);
  Schedule schedule = ParseSchedule(BytesToText(fileBytes));
  Complain(U8(u8"定时任务 ") + std::to_string(schedule.size()) +
           U8(u8" 个（time.cif）；Ctrl-C、SIGTERM 或 SIGHUP 停止"));

  const Text startLine = "开始定时任务中.....\r\n";
  state.log.Append(startLine);
  host.ProgressAppended(startLine);
  state.log.Save();

  TaskRunner runner(MakeEngineServices(state, host));
  ScheduleChecker checker([clockShift] { return Shifted(Now(), clockShift); });
  checker.Start();

  ScheduleChecker::Actions actions;
  actions.busy = [&] { return runner.Running() || host.StopSignal() != 0; };
  actions.entries = [&] { return schedule; };
  actions.run = [&](const ScheduleEntry& entry, std::size_t) {
    // The back end's character set decides how values are printed; a task
    // that does not exist runs all the same and fails its login.
    const std::vector<TaskRecord> rows = state.store.QueryTasks(TaskById(entry.taskId));
    host.SetUtf8Values(!rows.empty() && !IsGbkSetting(rows.front().zjcharsetB));
    state.currentTaskId = entry.taskId;
    runner.RunTask(entry.taskId);
    state.log.Save();
  };

  while (host.StopSignal() == 0) {
    // The file is read again whenever its bytes change.
    Bytes now = ReadWholeFile(kScheduleFileName);
    if (now != fileBytes) {
      fileBytes = std::move(now);
      schedule = ParseSchedule(BytesToText(fileBytes));
      Complain(U8(u8"time.cif 已更改，定时任务 ") + std::to_string(schedule.size()) + U8(u8" 个"));
    }
    checker.Tick(actions);
    host.WaitForEvents(std::chrono::milliseconds(1000));
  }

  state.log.Save();
  Complain(U8(u8"定时运行已按停止请求结束"));
  return kExitOk;
}

}  // namespace xl::cli
