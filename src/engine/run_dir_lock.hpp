// RunDirLock: one owner per run directory. Whoever writes 日志.log and the
// publish journal (the window for its whole life, `xinglan-cli run` for the
// run, `schedule` while it runs, `doubts --retry`/`--done` while it rewrites the
// journal) holds User/run.lock; a second owner is turned away with a message
// that names the holder (the window or which command) and its process id. Commands that only read
// or that write the task database alone (tasks, export, import) take no lock.
//
// The lock is an flock(2) on the file, so it ends with its process, however
// that ends; the file itself stays and only says who held it last.
#pragma once

#include "text/text.hpp"

namespace xl {

class RunDirLock {
 public:
  enum class Holder { kWindow, kRun, kSchedule, kDoubts };
  enum class Outcome { kHeld, kBusy, kCannotOpen };

  RunDirLock() = default;
  ~RunDirLock();
  RunDirLock(const RunDirLock&) = delete;
  RunDirLock& operator=(const RunDirLock&) = delete;

  // Takes the lock of runDir (GBK) for this process as holder, making User/
  // (0700) and the lock file (0600) when missing. On kBusy and kCannotOpen,
  // Message() says why in Chinese: who holds it (the window or the command,
  // process id), or why the lock file could not be opened.
  Outcome Acquire(const Text& runDir, Holder holder);
  bool Held() const { return fd_ >= 0; }
  const Text& Message() const { return message_; }

  // runDir + "/User/run.lock".
  static Text LockPath(const Text& runDir);

 private:
  int fd_ = -1;
  Text message_;
};

}  // namespace xl
