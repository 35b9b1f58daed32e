// run: what "开始任务" does, headless.
#include <unistd.h>

#include "cli_host.hpp"
#include "commands.hpp"
#include "engine/record_file.hpp"
#include "engine/run_dir_lock.hpp"
#include "engine/task_runner.hpp"
#include "store_access.hpp"
#include "terminal.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"

namespace xl::cli {

int RunCommand(const Text& runDir, const std::string& taskId, const RunOptions& options) {
  const bool dryRun = options.dryRun;
  // From here on Ctrl-C, SIGTERM and SIGHUP wait for the watcher, which
  // starts before any request thread.
  BlockStopSignals();
  ProcessState state(runDir);
  // A full dry run shows what would be posted: the returned text is its
  // point. -v adds the back end's every answer and the request failures.
  CliHost host(state, dryRun && options.full, options.verbose);
  host.SetDryRun(dryRun);
  ShowWebReports(state, host, options.verbose || (dryRun && options.full));
  SignalWatcher watcher(host);

  if (!OpenDatabase(state)) return kExitNoDatabase;
  // As the window does: bare file names resolve against the run directory.
  if (::chdir(OsPath(runDir).c_str()) != 0) {
    Complain(U8(u8"无法进入运行目录：") + GbkForDisplay(runDir));
    return kExitNoDatabase;
  }
  TaskRecord task;
  if (!FindTask(state, taskId, &task)) return kExitNoTask;
  if (Text error; !state.LoadSettings(&error)) {
    Complain(GbkForDisplay(error + "，任务未开始"));
    return kExitRefused;
  }
  // One owner writes 日志.log and the journal; a dry run writes neither.
  RunDirLock lock;
  if (!dryRun) {
    const RunDirLock::Outcome outcome = lock.Acquire(runDir, RunDirLock::Holder::kRun);
    if (outcome != RunDirLock::Outcome::kHeld) {
      Complain(GbkForDisplay(lock.Message()));
      return outcome == RunDirLock::Outcome::kBusy ? kExitBusy : kExitRefused;
    }
  }

  // The history first, as at the window's start-up: the already-published
  // test then spans runs and processes. The journal tells what an earlier
  // run that ended abruptly published or left in doubt.
  if (!state.log.Load() && !dryRun) {
    Complain(GbkForDisplay("运行记录无法读取，任务未开始：" + state.log.LoadError()));
    return kExitRecordFailed;
  }
  // A pipe or a device in the place of a file the run reads or writes is
  // refused before anything goes out.
  for (const Text& file : {state.journal.FileName(), state.CookiePath(), state.IniPath()}) {
    if (const Text reason = NotRegularFileReason(file); !reason.empty() && !dryRun) {
      Complain(GbkForDisplay("文件不可用，任务未开始：" + reason));
      return file == state.journal.FileName() ? kExitRecordFailed : kExitRefused;
    }
  }
  if (!state.journal.Load() && !dryRun) {
    Complain(GbkForDisplay("运行记录无法读取，任务未开始：" + state.journal.LoadError()));
    return kExitRecordFailed;
  }
  if (!state.journal.Reconcile(state.log, !dryRun)) {
    Complain(GbkForDisplay("运行记录无法保存，任务未开始：" + state.journal.LastError()));
    return kExitRecordFailed;
  }
  state.currentTaskId = task.id;
  TaskRunner runner(MakeEngineServices(state, host));
  runner.SetDryRun(!dryRun        ? TaskRunner::DryRun::kOff
                   : options.full ? TaskRunner::DryRun::kFull
                                  : TaskRunner::DryRun::kSummary,
                   options.login);
  runner.StartTask(task.id);
  host.FlushOutput();  // the run's lines before anything said below
  if (!runner.RecordFailure().empty()) {
    Complain(GbkForDisplay("运行记录无法保存，任务已停止：" + runner.RecordFailure()));
    return kExitRecordFailed;
  }
  if (!runner.StoreFailure().empty()) {
    Complain(GbkForDisplay("任务数据库无法读取，任务已停止：" + runner.StoreFailure()));
    return kExitStoreFailed;
  }
  if (runner.LoginStopped()) {
    Complain(U8(u8"登陆失败，任务设置了登陆失败时不发布，本次没有发布任何文章"));
    return kExitLoginFailed;
  }

  // A stopped run still ended normally at its stop test ("任务完成" is in
  // the log), so it exits 0 like any finished run; only a second signal,
  // which ends the program at once, exits with 128 + signal.
  if (host.StopSignal() != 0) Complain(U8(u8"任务已按停止请求结束"));
  return kExitOk;
}

}  // namespace xl::cli
