// Starting and stopping the project's real programs from end-to-end tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace xl::testing {

// Starts args[0] with args, its standard output and error into outFile; its pid (-1: not started).
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile);
// Runs a program to its end; its exit code (-1: did not start or was killed).
int RunProgram(const std::vector<std::string>& args, const std::string& outFile);
// SIGTERM, and SIGKILL when the program has not ended within two seconds.
void Stop(pid_t pid);
std::string ReadFile(const std::filesystem::path& file);
// Polls done every 50 ms for up to ms milliseconds.
bool Eventually(const std::function<bool()>& done, int ms);

// xinglan-demo-site from the folder bin (ending in "/") on a free port of
// 127.0.0.1, its output into dir/site.txt, once it has written its port.
struct DemoSiteProcess {
  pid_t pid = -1;  // -1: not started
  int port = 0;    // 0: it did not say its port in time
};
DemoSiteProcess StartDemoSite(const std::string& bin, const std::filesystem::path& dir);

}  // namespace xl::testing
