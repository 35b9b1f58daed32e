/*
 * Starts the project's programs as child processes with their output in a file, waits for them or
 * stops them, and polls for conditions. StartDemoSite combines Spawn, Eventually and ReadFile to
 * learn the port a demo site chose. Children inherit this process's environment.
 */
#include "program_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace xl::testing {

pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened on outFile first and 2 is then made a copy of it, so output and errors
  // share one file; the order matters.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // argv[0] is taken as a path as it stands; posix_spawn does not search PATH.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int RunProgram(const std::vector<std::string>& args, const std::string& outFile) {
  pid_t pid = Spawn(args, outFile);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1, like one that never started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // Up to 200 checks 10 ms apart give SIGTERM about two seconds to take effect.
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Eventually(const std::function<bool()>& done, int ms) {
  // done is checked once more after the last sleep: with ms 120 the checks come at 0, 50, 100 and
  // 150 ms.
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

DemoSiteProcess StartDemoSite(const std::string& bin, const std::filesystem::path& dir) {
  const std::filesystem::path portFile = dir / "port";
  DemoSiteProcess site;
  site.pid = Spawn({bin + "xinglan-demo-site", "--port", "0", "--port-file", portFile.string()},
                   (dir / "site.txt").string());
  // The port file may exist a moment before its number is in it.
  if (site.pid > 0 && Eventually([&] { return !ReadFile(portFile).empty(); }, 5000)) {
    // Port 0 asked the site to choose a free port; port stays 0 when the file is still empty after
    // 5 s.
    site.port = std::stoi(ReadFile(portFile));
  }
  return site;
}

}  // namespace xl::testing
