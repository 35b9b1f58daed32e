// The process-wide values, in one object that the program (window or
// command-line runner) owns and passes on. No other mutable globals exist.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/fetch_ahead.hpp"
#include "engine/progress_log.hpp"
#include "engine/publish_journal.hpp"
#include "engine/run_host.hpp"
#include "engine/run_settings.hpp"
#include "engine/task_runner.hpp"
#include "store/task_store.hpp"
#include "text/random.hpp"
#include "text/text.hpp"
#include "web/web_session.hpp"

namespace xl {

struct ProcessState {
  // runDir: GBK directory of the program's files (no trailing separator).
  explicit ProcessState(Text runDir);

  Text runDir;
  Text currentTaskId;  // "" until a row had the focus; "-1" = no task
  Text lastListedTaskId;
  // 1 = stop requested. Atomic because a signal handler (command line) may set it.
  std::atomic<int> stopFlag{0};
  Text homePage;
  Text noticePage;
  Text currentTagNumber;
  std::int64_t collectedCount = 0;
  Random random;
  TaskStore store;
  // Before the session, which reports through it until its end.
  RequestFailureRelay failureRelay;
  WebSession web;
  ProgressLog log;
  PublishJournal journal;  // runDir/User/publish.journal
  RunSettings settings;    // runDir/xinglan.ini, read by LoadSettings

  Text DatabasePath() const;  // runDir/User/MDB.mdb
  Text IniPath() const;       // runDir/cif.ini
  Text LogPath() const;       // runDir/日志.log
  Text CookiePath() const;    // runDir/User/cookies.txt
  Text BrandingPath() const;  // runDir/OEM.edb
  Text SettingsPath() const;  // runDir/xinglan.ini

  // Reads xinglan.ini into settings and gives the session its per-host
  // limits. False, with *error for the user and the settings unchanged, when
  // a value is bad: no run may start then.
  bool LoadSettings(Text* error);
};

// The engine's view of the process state, for a run reported to host.
EngineServices MakeEngineServices(ProcessState& state, RunHost& host);

}  // namespace xl
