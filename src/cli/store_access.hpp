// Opening the installation's task database for a command.
#pragma once

#include "engine/process_state.hpp"

namespace xl::cli {

// Opens User/MDB.mdb of the state's run directory; on failure says
// "连接数据库失败！" on standard error and gives false.
bool OpenDatabase(ProcessState& state);

// The task's row, or false (with a message) when no task has that id.
bool FindTask(ProcessState& state, const std::string& taskId, TaskRecord* task);

}  // namespace xl::cli
