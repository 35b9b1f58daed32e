/*
 * Runs a function or a program in a forked child that, under root, drops to the unprivileged user
 * before anything else, and collects its exit code and interleaved output through a pipe.
 * ProgramFile opens the program in the parent so the child can exec it by descriptor.
 * HandToUnprivileged must first give that user whatever the child needs.
 */
#include "unprivileged.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace xl::testing {
namespace {

// In the child, between fork and whatever it runs.
bool DropPrivileges() {
  // A non-root user has nothing to drop and the child runs as that user.
  if (::geteuid() != 0) return true;
  // Groups and gid are set while still root, because neither call is allowed once setuid has left
  // uid 0. The final setuid(0) must fail to prove the drop is permanent.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedId) == 0 &&
         ::setuid(kUnprivilegedId) == 0 && ::getuid() == kUnprivilegedId &&
         ::setuid(0) != 0;  // and there is no way back
}

// Forks with the child's standard output and error going into a pipe that
// the parent reads to its end; child() never returns.
ChildOutcome ForkAndCollect(const std::function<void()>& child) {
  ChildOutcome outcome;
  int ends[2];
  if (::pipe(ends) != 0) return outcome;
  // Flushing stdio before the fork keeps buffered output from being written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return outcome;
  }
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    child();
    ::_exit(127);
  }
  ::close(ends[1]);
  char buffer[4096];
  for (;;) {
    // End of file comes only once no process holds the write end, which is why the parent closed
    // its copy above.
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace

ProgramFile::ProgramFile(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) {
    error_ = path + ": " + std::strerror(errno);
    return;
  }
  char head[2] = {};
  // A file shorter than two bytes counts as no script.
  script_ = ::pread(fd_, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
}

ProgramFile::~ProgramFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ProgramFile::Exec(char* const argv[], char* const envp[]) const {
  if (fd_ < 0) {
    errno = EBADF;
    return;
  }
  // Opened close-on-exec, so that no other child forked meanwhile inherits
  // it; a script's interpreter opens the script by /dev/fd/N after the exec.
  if (script_ && ::fcntl(fd_, F_SETFD, 0) != 0) return;
  ::fexecve(fd_, argv, envp);
}

uid_t UnprivilegedUid() {
  return ::geteuid() == 0 ? kUnprivilegedId : ::geteuid();
}

void HandToUnprivileged(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  const auto give = [](const std::filesystem::path& p) {
    if (::lchown(p.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) std::perror(p.c_str());
  };
  give(path);
  std::error_code ec;
  // symlink_status keeps a link to a directory from being walked; lchown changes links themselves.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    give(it->path());
  }
}

ChildOutcome RunUnprivileged(const std::function<int()>& fn) {
  return ForkAndCollect([&fn] {
    if (!DropPrivileges()) ::_exit(125);
    const int code = fn();
    std::fflush(nullptr);
    ::_exit(code);
  });
}

ChildOutcome RunProgramUnprivileged(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& added : env) {
      // An inherited entry is dropped when its name up to '=' matches an entry of env. For example
      // "HOME=/x" replaces "HOME=/root".
      replaced =
          replaced || entry.substr(0, entry.find('=') + 1) == added.substr(0, added.find('=') + 1);
    }
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Empty args opens the empty path, which fails, so the result is code -1 with the reason.
  const ProgramFile program(args.empty() ? std::string() : args.front());
  if (!program.IsOpen()) {
    ChildOutcome outcome;
    outcome.output = "cannot open the program " + program.Error() + "\n";
    return outcome;
  }
  return ForkAndCollect([&] {
    if (!DropPrivileges()) ::_exit(125);
    program.Exec(argv.data(), envp.data());
    ::_exit(127);
  });
}

}  // namespace xl::testing
