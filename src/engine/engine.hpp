// The collection engine: one task run from the back-end login to the last
// published article. Pure functions for the text work, TaskRunner for a run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "engine/progress_log.hpp"
#include "engine/run_host.hpp"
#include "store/records.hpp"
#include "store/task_store.hpp"
#include "text/pattern.hpp"
#include "text/random.hpp"
#include "text/text.hpp"
#include "web/web_session.hpp"

namespace xl {

// "[标签:" + name + "]".
Text Placeholder(std::string_view tagName);

// Each address cut between start and end followed by "\r\n", in page order,
// without repeats (substring test on the result). Always ends.
Text ExtractAddresses(std::string_view page, std::string_view start, std::string_view end);
// The piece after the first start text up to the next end text; "" otherwise.
Text CutBetween(std::string_view page, std::string_view start, std::string_view end);
// Kinds "1" fixed, "2" random characters, "3" random number, "4" random line.
Text MakeCustomText(const TagRecord& tag, Random& random);
Text ReplaceKeywords(std::string_view value, std::string_view list);
bool InsertionWanted(std::string_view iniFile, std::string_view task, std::string_view tagName);
Text InsertKeywords(std::string_view value, std::string_view list, std::int64_t count,
                    Random& random);
// application/x-www-form-urlencoded over the value's bytes.
Text FormEncode(std::string_view value);

// Waits ms milliseconds while pumping the host's events; ends at once when a
// stop is requested.
void PumpingWait(RunHost& host, std::int64_t ms);

// What a run needs from the process; everything is owned by the process state.
struct EngineServices {
  TaskStore& store;
  WebSession& web;
  ProgressLog& log;
  RunHost& host;
  Random& random;
  Text iniFile;                  // cif.ini of the run directory
  std::int64_t& collectedCount;  // process-wide collected-items counter
};

class TaskRunner {
 public:
  explicit TaskRunner(EngineServices services);

  // Runs the task with that id.
  void RunTask(const Text& taskId);
  // The task command: "开始采集  " + id, clears the stop flag (via the host
  // caller), RunTask, "任务完成". False, doing nothing, while a run is under way.
  bool StartTask(const Text& taskId);
  bool Running() const { return running_; }

 private:
  EngineServices s_;
  bool running_ = false;
};

}  // namespace xl
