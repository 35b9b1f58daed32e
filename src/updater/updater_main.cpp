// xinglan-updater, written out and started as Auto.exe by the window's
// "更新" in the program folder: waits for the program that started it to end
// (--wait-pid PID), updates the program folder (its own folder) from the
// update service named in the branding record (--branding FILE, else the
// program folder's OEM.edb), and starts xinglan again: the new one, or after
// a failure the old one, which the failure left complete. Every outcome goes
// to User/update.log; a failure is also shown in a message box when a
// display is there.
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "notice/updater_box/update_failure_box.hpp"
#include "store/branding.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "updater/update_install.hpp"
#include "updater/version.hpp"

extern char** environ;

namespace {

using xl::Text;

// Waits while our parent is the window program of this run directory: once
// it has ended we belong to another parent. (Taking the parent's id at start
// would race with a parent that ends before we look.)
bool WaitForProgramToEnd(const Text& runDir, std::chrono::seconds most) {
  std::error_code error;
  const std::filesystem::path program =
      std::filesystem::weakly_canonical(xl::OsPath(xl::JoinPath(runDir, "xinglan")), error);
  const auto end = std::chrono::steady_clock::now() + most;
  for (;;) {
    const std::filesystem::path parentExe =
        std::filesystem::read_symlink("/proc/" + std::to_string(::getppid()) + "/exe", error);
    if (error || parentExe != program) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Waits for the process pid to end (gone, or a zombie nobody reaped yet).
bool WaitForProcessToEnd(long pid, std::chrono::seconds most) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const auto end = std::chrono::steady_clock::now() + most;
  for (;;) {
    std::ifstream in(stat);
    std::string line;
    if (!in || !std::getline(in, line)) return true;
    const std::size_t paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z') {
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool StartProgram(const Text& runDir) {
  const std::string program = xl::OsPath(xl::JoinPath(runDir, "xinglan")).native();
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return error == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::printf("xinglan-updater %s\n", xl::ProgramVersion());
    return 0;
  }
  // The program folder is where this program lies, whatever folder the
  // window was started from or given with --dir.
  const Text runDir = xl::RunDirectory();
  if (::chdir(xl::OsPath(runDir).c_str()) != 0) return 1;
  long waitPid = 0;
  Text brandingPath = xl::JoinPath(runDir, "OEM.edb");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--wait-pid") {
      waitPid = std::strtol(argv[i + 1], nullptr, 10);
    } else if (option == "--branding") {
      brandingPath = xl::GbkName(std::filesystem::path(argv[i + 1]));
    }
  }

  xl::UpdateResult result;
  const bool ended = waitPid > 0 ? WaitForProcessToEnd(waitPid, std::chrono::seconds(120))
                                 : WaitForProgramToEnd(runDir, std::chrono::seconds(120));
  if (!ended) {
    result.reason = "启动更新的程序没有结束";
  } else if (auto branding = xl::ReadBrandingRecord(brandingPath)) {
    xl::AppendUpdateLog(runDir, std::string("开始更新，当前版本 ") + xl::ProgramVersion());
    result = xl::UpdateRunDirectory(runDir, branding->updateService, branding->updateKey,
                                    xl::ProgramVersion());
  } else {
    result.reason = "无法打开品牌记录文件 " + brandingPath;
  }

  if (result.ok) {
    if (!result.kept.empty()) {
      Text names;
      for (const Text& name : result.kept) names += (names.empty() ? "" : "、") + name;
      xl::AppendUpdateLog(runDir, "更新包中的 " + names + " 是用户的数据，未替换");
    }
    xl::AppendUpdateLog(runDir, "更新完成，版本 " + result.version);
    if (!StartProgram(runDir)) xl::AppendUpdateLog(runDir, "无法启动新的 xinglan");
    return 0;
  }
  xl::AppendUpdateLog(runDir, "更新失败：" + result.reason);
  // The old program is complete: it starts again as it was.
  StartProgram(runDir);
  xl::ShowUpdateFailure(argc, argv, result.reason);
  return 1;
}
