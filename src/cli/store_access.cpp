#include "store_access.hpp"

#include "engine/record_file.hpp"
#include "terminal.hpp"

namespace xl::cli {

bool OpenDatabase(ProcessState& state) {
  // Before the database opens, so SQLite's journal is made with the narrowed
  // mode. A folder that cannot be narrowed is reported, not fatal.
  std::string reason;
  if (!NarrowUserFolder(state.runDir, &reason)) {
    Complain(U8(u8"警告：无法把 User 目录设为仅本人可读写：") + reason);
  }
  if (const Text reason = NotRegularFileReason(state.DatabasePath()); !reason.empty()) {
    Complain(GbkForDisplay("连接数据库失败！") + U8(u8"（") + GbkForDisplay(reason) + U8(u8"）"));
    return false;
  }
  if (state.store.Open(state.DatabasePath())) return true;
  Complain(GbkForDisplay("连接数据库失败！") + U8(u8"（") + state.store.LastError() + U8(u8"）"));
  Complain(U8(u8"数据库文件：") + GbkForDisplay(state.DatabasePath()));
  return false;
}

bool FindTask(ProcessState& state, const std::string& taskId, TaskRecord* task) {
  std::vector<TaskRecord> rows = state.store.QueryTasks(TaskById(taskId));
  if (rows.empty()) {
    if (!state.store.LastError().empty()) {
      Complain(U8(u8"无法读取数据库：") + state.store.LastError());
    }
    Complain(U8(u8"没有编号为 ") + taskId + U8(u8" 的任务"));
    return false;
  }
  *task = std::move(rows.front());
  return true;
}

}  // namespace xl::cli
