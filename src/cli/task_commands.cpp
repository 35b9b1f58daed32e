// tasks, export and import.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cli_host.hpp"
#include "commands.hpp"
#include "store_access.hpp"
#include "task_file.hpp"
#include "terminal.hpp"
#include "text/encoding.hpp"

namespace xl::cli {
namespace {

bool ReadInput(const std::string& file, std::string* bytes) {
  if (file == "-") {
    std::ostringstream all;
    all << std::cin.rdbuf();
    *bytes = all.str();
    return !std::cin.bad();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Removes a partly imported task again (a statement failed half-way).
void UndoImport(TaskStore& store, const Text& taskId) {
  store.Execute(DeleteTagsOfTask(taskId));
  store.Execute(DeleteTask(taskId));
}

}  // namespace

int TasksCommand(const Text& runDir) {
  ProcessState state(runDir);
  if (!OpenDatabase(state)) return kExitNoDatabase;
  std::string out;
  for (const TaskRecord& task : state.store.QueryTasks(ListTasks())) {
    out += GbkForDisplay(task.id) + "\t" + GbkLinesForDisplay(task.zjName) + "\n";
  }
  PrintOut(out);
  return kExitOk;
}

int ExportCommand(const Text& runDir, const std::string& taskId) {
  ProcessState state(runDir);
  if (!OpenDatabase(state)) return kExitNoDatabase;
  TaskFile file;
  if (!FindTask(state, taskId, &file.task)) return kExitNoTask;
  // The key as the database writes it ("7", not "07"): cif.ini is keyed by it.
  file.tags = state.store.QueryTags(TagsOfTask(file.task.id));
  file.tagType = ReadTagType(state.IniPath(), file.task.id);
  std::vector<std::string> warnings;
  std::string json = TaskFileToJson(file, &warnings);
  for (const std::string& warning : warnings) Complain(warning);
  PrintOut(json);
  return kExitOk;
}

int ImportCommand(const Text& runDir, const std::string& fileName) {
  std::string bytes;
  if (!ReadInput(fileName, &bytes)) {
    Complain(U8(u8"无法读取任务文件：") + fileName);
    return kExitRefused;
  }
  // The whole file is checked and converted before the database is touched.
  std::string error;
  std::optional<TaskFile> file = TaskFileFromJson(bytes, &error);
  if (!file) {
    Complain(U8(u8"任务文件被拒绝（数据库未作改动）：") + fileName);
    Complain(error);
    return kExitRefused;
  }

  ProcessState state(runDir);
  if (!OpenDatabase(state)) return kExitNoDatabase;
  // A Ctrl-C now would leave half a task behind: the import finishes first.
  BlockStopSignals();
  if (!state.store.Execute(InsertTask(file->task))) {
    Complain(U8(u8"添加任务失败"));
    return kExitRefused;
  }
  Text taskId = state.store.LastInsertId();
  for (const TagRecord& tag : file->tags) {
    bool ok = state.store.Execute(InsertTag(taskId, tag));
    if (ok) ok = state.store.Execute(UpdateCustomText(state.store.LastInsertId(), tag));
    if (!ok) {
      UndoImport(state.store, taskId);
      Complain(U8(u8"添加标签失败，已撤销导入"));
      return kExitRefused;
    }
  }
  if (!file->tagType.empty() && !WriteTagType(state.IniPath(), taskId, file->tagType)) {
    UndoImport(state.store, taskId);
    Complain(U8(u8"无法写入 cif.ini，已撤销导入"));
    return kExitRefused;
  }
  PrintOut(GbkForDisplay(taskId) + "\n");
  return kExitOk;
}

}  // namespace xl::cli
