// doubts: the articles whose publish result is unknown (a run ended during
// their POST), which runs do not post again until released with --retry.
#include "commands.hpp"
#include "engine/process_state.hpp"
#include "engine/run_dir_lock.hpp"
#include "store/task_store.hpp"
#include "terminal.hpp"

namespace xl::cli {

int DoubtsCommand(const Text& runDir, bool retry) {
  ProcessState state(runDir);
  // The journal lies in User/ beside the login data: a folder left open by
  // an older version is narrowed here too, as where the database is opened.
  std::string reason;
  if (!NarrowUserFolder(state.runDir, &reason)) {
    Complain(U8(u8"警告：无法把 User 目录设为仅本人可读写：") + reason);
  }
  // Releasing rewrites the journal, which only the run directory's owner may
  // do; listing reads it as it stands.
  RunDirLock lock;
  if (retry) {
    const RunDirLock::Outcome outcome = lock.Acquire(runDir, RunDirLock::Holder::kDoubts);
    if (outcome != RunDirLock::Outcome::kHeld) {
      Complain(GbkForDisplay(lock.Message()));
      return outcome == RunDirLock::Outcome::kBusy ? kExitBusy : kExitRefused;
    }
  }
  // A journal that cannot be read (no permission, a pipe or a device in its
  // place) lists nothing: its doubts are unknown, not none.
  if (!state.journal.Load()) {
    Complain(GbkForDisplay("发布记录无法读取：" + state.journal.LoadError()));
    return kExitRecordFailed;
  }
  const std::vector<Text> doubts = state.journal.Doubts();
  std::string out;
  for (const Text& address : doubts) out += GbkForDisplay(address) + "\n";
  PrintOut(out);
  if (!retry) return kExitOk;
  if (!state.journal.ReleaseDoubts()) {
    Complain(GbkForDisplay("无法改写发布记录：" + state.journal.LastError()));
    return kExitRefused;
  }
  if (!doubts.empty()) {
    Complain(U8(u8"以上 ") + std::to_string(doubts.size()) +
             U8(u8" 篇文章下次运行时将重新发布（如果它们其实已经发布，会重复发布）"));
  }
  return kExitOk;
}

}  // namespace xl::cli
