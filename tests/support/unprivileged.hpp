// Running code or a program as a user who owns nothing, so that a test of an
// unreadable or unwritable file means the same when the suite runs as root
// (as in CI) as under an ordinary user.
//
// As root, the child drops to uid and gid 65534 (nobody): supplementary
// groups cleared, then setgid, then setuid; anything it must reach has to be
// handed over first (HandToUnprivileged). As an ordinary user the child stays
// that user, who is already bound by file modes.
//
// Programs are started from a file the test process opened before the fork,
// not by their path: the checkout may live in a folder the unprivileged user
// cannot enter (root's home, or one made by mktemp -d, mode 0700).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace xl::testing {

inline constexpr uid_t kUnprivilegedId = 65534;

struct ChildOutcome {
  int code = -1;       // exit code; 128 + signal when a signal ended it; -1 not started
  std::string output;  // standard output and error, interleaved
};

// A program opened for a child to start after it dropped its privileges.
class ProgramFile {
 public:
  // Opens path for reading (as this process's user); on failure IsOpen() is
  // false and Error() says why.
  explicit ProgramFile(const std::string& path);
  ~ProgramFile();
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }
  // In a forked child (async-signal-safe): replaces the child by the program,
  // with argv and envp; returns only when that failed (errno says why). The
  // program needs execute permission for the child's user. A "#!" script
  // keeps the file open across the exec, as its interpreter reads it by
  // /dev/fd/N; a binary does not inherit it.
  void Exec(char* const argv[], char* const envp[]) const;

 private:
  int fd_ = -1;
  bool script_ = false;
  std::string error_;
};

// The user the children run as.
uid_t UnprivilegedUid();
// Gives path and everything below it to that user when running as root (so
// the child can read, write and enter it as the owner); nothing otherwise.
void HandToUnprivileged(const std::filesystem::path& path);
// Forks; the child drops its privileges and returns fn()'s value as its exit
// code (125 when the drop failed).
ChildOutcome RunUnprivileged(const std::function<int()>& fn);
// The same for a program: args[0] is its path (opened as a ProgramFile
// before the fork; code -1 and the reason in output when it cannot be), the
// folders on that path need not be open to the child's user; env adds or
// replaces "NAME=VALUE" entries of this process's environment.
ChildOutcome RunProgramUnprivileged(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env = {});

}  // namespace xl::testing
