// The commands of xinglan-cli. Each returns the program's exit code; all
// messages go to standard error in UTF-8, results to standard output.
#pragma once

#include <string>
#include <vector>

#include "text/text.hpp"

namespace xl::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitNoDatabase = 1,    // "连接数据库失败！": User/MDB.mdb does not open
  kExitUsage = 2,         // the command line could not be understood
  kExitRefused = 3,       // a file was refused or could not be written (nothing changed)
  kExitNoTask = 4,        // no task has that id
  kExitBusy = 5,          // another program (window or runner) uses this run directory
  kExitRecordFailed = 6,  // 日志.log or the publish journal could not be read or written
  kExitStoreFailed = 7,   // run: the task database could not be read (locked too long)
  kExitLoginFailed = 8,   // run: the login failed and the task publishes nothing then
  kExitSignalBase = 128,  // + signal number: a second Ctrl-C/SIGTERM ended the run at once
};

// Text for --help.
std::string ExitCodeHelp();

// dir: the directory to create (UTF-8 OS path).
int InitCommand(const std::string& dir);
// runDir: GBK directory of the installation, no trailing separator.
int TasksCommand(const Text& runDir);
struct RunOptions {
  bool verbose = false;  // the returned text, and the back end's every answer
  bool dryRun = false;   // up to the publish step only, showing what would be posted
  bool full = false;     // dry run: every line and the POST data, not one line an article
  bool login = false;    // dry run: log in to the back end first
};
int RunCommand(const Text& runDir, const std::string& taskId, const RunOptions& options);
struct DoubtsOptions {
  // kList: one line each (address, when begun, how far its POST got);
  // kRetry: released, the next run posts them again; kDone: marked
  // published without posting (their published lines go into 日志.log).
  enum class Action { kList, kRetry, kDone } action = Action::kList;
  // UTF-8, each the full address or the address as listed; empty: all of
  // them (kDone always names them).
  std::vector<std::string> addresses;
};
// The articles in doubt (all, or those named), and what is done with them.
int DoubtsCommand(const Text& runDir, const DoubtsOptions& options);
// Passwords in the task's addresses and login data are written as "***"
// (said on standard error) unless withPasswords is true.
int ExportCommand(const Text& runDir, const std::string& taskId, bool withPasswords);
// file: UTF-8 OS path, "-" for standard input.
int ImportCommand(const Text& runDir, const std::string& file);

struct OemOptions {
  std::string caption, homePage, noticePage;  // UTF-8
  std::string updateService;                  // UTF-8, "" = none
  std::string updateKey;                      // raw Ed25519 public key, "" = built-in
  std::string logoFile, outFile;              // OS paths; outFile "" = run directory's OEM.edb
};
int OemCommand(const Text& runDir, const OemOptions& options);

struct ScheduleOptions {
  bool verbose = false;
  std::string startAt;  // "H:MM[:SS]": the clock starts at that time of day; "" = local time
};
// Timed runs from time.cif until SIGINT, SIGTERM or SIGHUP.
int ScheduleCommand(const Text& runDir, const ScheduleOptions& options);

}  // namespace xl::cli
