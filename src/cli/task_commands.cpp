// tasks, export and import.
#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

#include "commands.hpp"
#include "engine/record_file.hpp"
#include "store_access.hpp"
#include "task_file.hpp"
#include "terminal.hpp"
#include "text/encoding.hpp"

namespace xl::cli {
namespace {

// Holds Ctrl-C, SIGTERM and SIGHUP back while the import writes, so that
// they can be answered by rolling the transaction back (nothing changed)
// instead of ending the process between two statements. A process killed
// outright loses nothing either: SQLite rolls the open transaction back at
// the next open.
class HeldStopSignals {
 public:
  HeldStopSignals() {
    sigemptyset(&set_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, signal);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~HeldStopSignals() {
    // One that came after the commit is dropped: the import was done.
    while (Taken() != 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;

  // The signal that came meanwhile, or 0.
  int Taken() {
    timespec none{0, 0};
    int signal = sigtimedwait(&set_, nullptr, &none);
    return signal > 0 ? signal : 0;
  }

 private:
  sigset_t set_;
  sigset_t old_;
};

// The import's writes, all in one transaction. Gives the exit code; on any
// failure the database and cif.ini are as they were.
class Import {
 public:
  // The tags' values are taken out of file as they are written.
  Import(ProcessState& state, TaskFile& file, HeldStopSignals& signals)
      : state_(state), file_(file), signals_(signals) {}

  int Run() {
    if (!state_.store.Begin()) return Refuse(U8(u8"无法写入数据库："));
    if (!state_.store.Execute(InsertTask(file_.task))) return Refuse(U8(u8"添加任务失败："));
    taskId_ = state_.store.LastInsertId();
    // Each tag's values go into its statements rather than being copied
    // there, and each statement is gone before the next is made, so a long
    // value is held once (and bound without a copy) while SQLite writes it.
    for (TagRecord& tag : file_.tags) {
      if (!state_.store.Execute(TakeInsertTag(taskId_, tag))) {
        return Refuse(U8(u8"添加标签失败："));
      }
      if (!state_.store.Execute(TakeUpdateCustomText(state_.store.LastInsertId(), tag))) {
        return Refuse(U8(u8"添加标签失败："));
      }
      if (int signal = signals_.Taken()) return Interrupted(signal);
    }
    if (!WriteTagTypeSetting()) return kExitRefused;
    if (int signal = signals_.Taken()) return Interrupted(signal);
    // The id goes out before the commit: an id nobody could read is a failed
    // import, and that can still be taken back.
    if (!PrintResult(GbkForDisplay(taskId_) + "\n")) {
      Undo();
      Complain(U8(u8"导入已撤销，未作任何改动"));
      return kExitRefused;
    }
    if (!state_.store.Commit()) {
      std::string reason = state_.store.LastError();
      Undo();
      Complain(U8(u8"无法写入数据库：") + reason + U8(u8"（上面的编号作废，未作任何改动）"));
      return kExitRefused;
    }
    return kExitOk;
  }

 private:
  // The key of a new task is written also when the file has no setting but
  // the key holds one (left by an import killed before its commit, whose id
  // the database gives out again).
  bool WriteTagTypeSetting() {
    oldTagType_ = ReadTagType(state_.IniPath(), taskId_);
    if (file_.tagType == oldTagType_) return true;
    errno = 0;
    if (!WriteTagType(state_.IniPath(), taskId_, file_.tagType)) {
      std::string reason = errno != 0 ? OsError(errno) : "";
      // A directory, a pipe or a device in its place is said as such.
      if (const Text kind = NotRegularFileReason(state_.IniPath()); !kind.empty()) {
        reason = GbkForDisplay(kind);
      }
      Undo();
      Complain(U8(u8"无法写入 cif.ini：") + GbkForDisplay(state_.IniPath()) +
               (reason.empty() ? "" : U8(u8"（") + reason + U8(u8"）")));
      Complain(U8(u8"导入已撤销，未作任何改动"));
      return false;
    }
    iniWritten_ = true;
    return true;
  }

  void Undo() {
    state_.store.Rollback();
    if (iniWritten_) WriteTagType(state_.IniPath(), taskId_, oldTagType_);
    iniWritten_ = false;
  }

  int Refuse(const std::string& what) {
    std::string reason = state_.store.LastError();
    Undo();
    Complain(what + reason);
    Complain(U8(u8"导入已撤销，未作任何改动"));
    return kExitRefused;
  }

  int Interrupted(int signal) {
    Undo();
    Complain(U8(u8"导入已中断，未作任何改动"));
    return kExitSignalBase + signal;
  }

  ProcessState& state_;
  TaskFile& file_;
  HeldStopSignals& signals_;
  Text taskId_;
  Text oldTagType_;
  bool iniWritten_ = false;
};

// A query that failed must not pass for an empty list.
int CannotRead(const ProcessState& state) {
  Complain(U8(u8"无法读取数据库：") + state.store.LastError());
  return kExitNoDatabase;
}

}  // namespace

int TasksCommand(const Text& runDir) {
  ProcessState state(runDir);
  if (!OpenDatabase(state)) return kExitNoDatabase;
  std::string out;
  for (const TaskRecord& task : state.store.QueryTasks(ListTasks())) {
    out += GbkForDisplay(task.id) + "\t" + GbkLinesForDisplay(task.zjName) + "\n";
  }
  if (!state.store.LastError().empty()) return CannotRead(state);
  return PrintResult(out) ? kExitOk : kExitRefused;
}

int ExportCommand(const Text& runDir, const std::string& taskId, bool withPasswords) {
  ProcessState state(runDir);
  if (!OpenDatabase(state)) return kExitNoDatabase;
  TaskFile file;
  if (!FindTask(state, taskId, &file.task)) return kExitNoTask;
  // The key as the database writes it ("7", not "07"): cif.ini is keyed by it.
  file.tags = state.store.QueryTags(TagsOfTask(file.task.id));
  if (!state.store.LastError().empty()) return CannotRead(state);
  file.tagType = ReadTagType(state.IniPath(), file.task.id);
  if (!withPasswords) {
    if (const std::vector<std::string> places = MaskPasswords(file); !places.empty()) {
      std::string said;
      for (const std::string& place : places) said += (said.empty() ? "" : U8(u8"、")) + place;
      Complain(U8(u8"导出的任务文件里密码已隐去（写为 ***）：") + said +
               U8(u8"。导入后要重新填写；要连密码一起导出，请加 --with-passwords"));
    }
  }
  std::vector<std::string> warnings;
  std::string json = TaskFileToJson(file, &warnings);
  for (const std::string& warning : warnings) Complain(warning);
  return PrintResult(json) ? kExitOk : kExitRefused;
}

int ImportCommand(const Text& runDir, const std::string& fileName) {
  std::string bytes;
  std::string reason;
  if (!ReadInputFile(fileName, &bytes, &reason, kTaskFileMostBytes)) {
    Complain(U8(u8"无法读取任务文件：") + fileName + U8(u8"（") + reason + U8(u8"）"));
    return kExitRefused;
  }
  // The whole file is checked and converted before the database is touched.
  std::string error;
  std::vector<std::string> warnings;
  std::optional<TaskFile> file = TaskFileFromJson(std::move(bytes), &error, &warnings);
  if (!file) {
    Complain(U8(u8"任务文件被拒绝（数据库未作改动）：") + fileName);
    Complain(error);
    return kExitRefused;
  }
  for (const std::string& warning : warnings) Complain(warning);

  // Held before the process state may start a thread, so every thread has
  // them blocked and none can end the process between two statements.
  HeldStopSignals signals;
  ProcessState state(runDir);
  if (!OpenDatabase(state)) return kExitNoDatabase;
  return Import(state, *file, signals).Run();
}

}  // namespace xl::cli
