#include "store_access.hpp"

#include "terminal.hpp"

namespace xl::cli {

bool OpenDatabase(ProcessState& state) {
  if (state.store.Open(state.DatabasePath())) return true;
  Complain(GbkForDisplay("连接数据库失败！"));
  Complain(U8(u8"数据库文件：") + GbkForDisplay(state.DatabasePath()));
  return false;
}

bool FindTask(ProcessState& state, const std::string& taskId, TaskRecord* task) {
  std::vector<TaskRecord> rows = state.store.QueryTasks(TaskById(taskId));
  if (rows.empty()) {
    Complain(U8(u8"没有编号为 ") + taskId + U8(u8" 的任务"));
    return false;
  }
  *task = std::move(rows.front());
  return true;
}

}  // namespace xl::cli
