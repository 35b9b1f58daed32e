// Running code or a program as a user who owns nothing, so that a test of an
// unreadable or unwritable file means the same when the suite runs as root
// (as in CI) as under an ordinary user.
//
// As root, the child drops to uid and gid 65534 (nobody): supplementary
// groups cleared, then setgid, then setuid; anything it must reach has to be
// handed over first (HandToUnprivileged). As an ordinary user the child stays
// that user, who is already bound by file modes.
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

// The user the children run as.
uid_t UnprivilegedUid();
// Gives path and everything below it to that user when running as root (so
// the child can read, write and enter it as the owner); nothing otherwise.
void HandToUnprivileged(const std::filesystem::path& path);
// Forks; the child drops its privileges and returns fn()'s value as its exit
// code (125 when the drop failed).
ChildOutcome RunUnprivileged(const std::function<int()>& fn);
// The same for a program: args[0] is its path; env adds or replaces
// "NAME=VALUE" entries of this process's environment.
ChildOutcome RunProgramUnprivileged(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env = {});

}  // namespace xl::testing
