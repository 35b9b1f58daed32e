// run: what "开始任务" does, headless.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "cli_host.hpp"
#include "commands.hpp"
#include "engine/engine.hpp"
#include "store_access.hpp"
#include "terminal.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"

namespace xl::cli {
namespace {

// Held for the length of a run so two runners never share one run directory
// (both would append to the same 日志.log). Released when the process ends.
class RunLock {
 public:
  explicit RunLock(const Text& runDir) {
    fd_ = ::open(OsPath(JoinPath(JoinPath(runDir, "User"), "run.lock")).c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~RunLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  bool Locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace

int RunCommand(const Text& runDir, const std::string& taskId, bool verbose) {
  // From here on Ctrl-C and SIGTERM wait for the watcher, which starts
  // before any request thread.
  BlockStopSignals();
  ProcessState state(runDir);
  CliHost host(state, verbose);
  SignalWatcher watcher(host);

  if (!OpenDatabase(state)) return kExitNoDatabase;
  // As the window does: bare file names resolve against the run directory.
  if (::chdir(OsPath(runDir).c_str()) != 0) {
    Complain(U8(u8"无法进入运行目录：") + GbkForDisplay(runDir));
    return kExitNoDatabase;
  }
  TaskRecord task;
  if (!FindTask(state, taskId, &task)) return kExitNoTask;
  RunLock lock(runDir);
  if (!lock.Locked()) {
    Complain(U8(u8"另一个 xinglan-cli 正在这个运行目录中运行任务"));
    return kExitBusy;
  }

  // The history first, as at the window's start-up: the already-published
  // test then spans runs and processes.
  state.log.Load();
  state.currentTaskId = task.id;
  TaskRunner runner(MakeEngineServices(state, host));
  runner.StartTask(task.id);
  // StartTask saved the log after "任务完成"; should that have failed, the
  // file gets one more chance.
  state.log.Save();

  // A stopped run still ended normally at its stop test ("任务完成" is in
  // the log), so it exits 0 like any finished run; only a second signal,
  // which ends the program at once, exits with 128 + signal.
  if (host.StopSignal() != 0) Complain(U8(u8"任务已按停止请求结束"));
  return kExitOk;
}

}  // namespace xl::cli
