/*
 * Builds the process state's file paths from its run directory and gives the engine a view of the
 * process-wide objects.
 */
#include "engine/process_state.hpp"

#include <utility>

#include "text/paths.hpp"

namespace xl {

namespace {

Text UserFile(std::string_view runDir, std::string_view name) {
  return JoinPath(JoinPath(runDir, "User"), name);
}

}  // namespace

// Members are initialised in declaration order, runDir first, so the later initialisers read the
// member runDir, never the moved-from dir.
ProcessState::ProcessState(Text dir)
    : runDir(std::move(dir)),
      web(UserFile(runDir, "cookies.txt")),
      log(JoinPath(runDir, "日志.log")),
      journal(UserFile(runDir, "publish.journal")) {}

Text ProcessState::DatabasePath() const {
  return UserFile(runDir, "MDB.mdb");
}
Text ProcessState::IniPath() const {
  return JoinPath(runDir, "cif.ini");
}
Text ProcessState::LogPath() const {
  return log.FileName();
}
Text ProcessState::CookiePath() const {
  return UserFile(runDir, "cookies.txt");
}
Text ProcessState::BrandingPath() const {
  return JoinPath(runDir, "OEM.edb");
}
Text ProcessState::SettingsPath() const {
  return JoinPath(runDir, kSettingsFileName);
}

bool ProcessState::LoadSettings(Text* error) {
  // A failed read returns before the session's per-host limits are changed.
  if (!ReadRunSettings(SettingsPath(), &settings, error)) return false;
  web.SetHostLimits({settings.connectionsPerHost, settings.hostGap});
  return true;
}

// The services refer to the state's own objects, so the state must outlive the run.
EngineServices MakeEngineServices(ProcessState& state, RunHost& host) {
  return EngineServices{state.store,    state.web,         state.log,       state.journal,
                        host,           state.random,      state.IniPath(), state.collectedCount,
                        state.settings, state.failureRelay};
}

}  // namespace xl
