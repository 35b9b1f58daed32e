// Fixtures for the command-line tests: the real xinglan-cli and demo site as
// child processes, throw-away run directories, and the demo task file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace xl::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string U8(std::u8string_view s);
std::string ReadFileBytes(const fs::path& file);
void WriteFileBytes(const fs::path& file, std::string_view bytes);
// How often piece stands in text (occurrences not overlapping).
int Count(std::string_view text, std::string_view piece);
// Polls done until it holds; false once `most` has passed.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds most = 60s);
// Waits until the file holds piece; false after the deadline.
bool WaitForText(const fs::path& file, const std::string& piece,
                 std::chrono::milliseconds most = 30s);

// A fresh directory under the system's temporary directory, removed after.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A child process with standard output and error going to files.
class Child {
 public:
  Child(const std::vector<std::string>& args, const fs::path& out, const fs::path& err);
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Signal(int signal);
  // The exit code (128 + signal when killed by one); -1 when still running at
  // the deadline.
  int Wait(std::chrono::milliseconds most = 120s);

 private:
  pid_t pid_ = -1;
};

struct Result {
  int code = -1;
  std::string out;  // standard output (UTF-8)
  std::string err;  // standard error (UTF-8)
};

// Runs xinglan-cli with these arguments to its end.
Result RunCli(const std::vector<std::string>& args);
std::string CliPath();
// "http://127.0.0.1:PORT" where nothing listens (bound on the loopback, then
// closed): a request to it is refused.
std::string RefusedBase();

// The demo site on 127.0.0.1, port chosen by the system.
class DemoSite {
 public:
  explicit DemoSite(const std::vector<std::string>& extraArgs = {});
  ~DemoSite();
  int Port() const { return port_; }
  std::string Base() const;  // "http://127.0.0.1:PORT"
  // The articles the demo back end received, as posted (UTF-8 values).
  nlohmann::json Published() const;

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// tools/demo/demo-task.json with its addresses moved to `base`, optionally
// with task fields replaced (UTF-8 values).
nlohmann::ordered_json DemoTask(const std::string& base);

// A run directory made by `xinglan-cli init`.
class RunDir {
 public:
  RunDir();
  const fs::path& Path() const { return dir_.Path(); }
  std::string Dir() const { return dir_.Path().string(); }
  fs::path LogFile() const { return dir_.Path() / U8(u8"日志.log"); }
  // Imports the task and gives its id.
  std::string Import(const nlohmann::ordered_json& task);
  Result Cli(std::vector<std::string> args) const;  // with --dir

 private:
  TempDir dir_;
};

}  // namespace xl::test
