#include "updater/update_install.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "text/host.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "updater/update_client.hpp"

extern char** environ;

namespace xl {
namespace fs = std::filesystem;
namespace {

Text Reason(const std::error_code& error) {
  return error.message();  // ASCII in the C locale
}

// A fresh directory beside runDir: "<runDir>.<what>-XXXXXX".
std::optional<fs::path> SiblingDirectory(const Text& runDir, const char* what) {
  std::string pattern = OsPath(runDir).native() + "." + what + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return fs::path(pattern);
}

// tar -xzf package -C dir; the system's tar reads the gzip stream.
std::optional<Text> Unpack(const fs::path& package, const fs::path& dir) {
  std::vector<std::string> args = {"tar", "-xzf", package.string(), "-C", dir.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "tar", nullptr, nullptr, argv.data(), environ) != 0) {
    return Text("无法启动 tar 解包");
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Text("更新包无法解开（不是 tar.gz）");
  return std::nullopt;
}

// A package may hold its files in one top folder: then that folder.
fs::path FilesOf(const fs::path& unpacked) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(unpacked, error)) entries.push_back(e.path());
  if (entries.size() == 1 && fs::is_directory(entries[0], error)) return entries[0];
  return unpacked;
}

// Removes the directory when it goes out of scope.
struct RemoveAtEnd {
  std::optional<fs::path> dir;
  ~RemoveAtEnd() {
    std::error_code error;
    if (dir) fs::remove_all(*dir, error);
  }
};

}  // namespace

bool IsKeptUserFile(std::string_view name) {
  static constexpr std::string_view kKept[] = {"User",    "日志.log", "time.cif",
                                               "cif.ini", "OEM.edb",  "Auto.exe"};
  for (std::string_view kept : kKept) {
    if (name == kept) return true;
  }
  return name.size() > 5 && name.substr(name.size() - 5) == ".html";
}

std::optional<Text> ReplaceProgramFiles(const Text& runDir, const Text& newFiles,
                                        const Text& backupDir) {
  struct Move {
    fs::path from, to;
  };
  std::vector<Move> done;
  auto undo = [&] {
    std::error_code ignored;
    for (auto it = done.rbegin(); it != done.rend(); ++it) fs::rename(it->to, it->from, ignored);
  };
  const fs::path run = OsPath(runDir);
  const fs::path backup = OsPath(backupDir);
  std::error_code error;
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(OsPath(newFiles), error)) entries.push_back(e.path());
  if (error) return "无法读取解开的更新包：" + Reason(error);
  for (const fs::path& entry : entries) {
    const fs::path name = entry.filename();
    if (IsKeptUserFile(GbkName(name))) continue;
    const fs::path target = run / name;
    if (fs::exists(fs::symlink_status(target, error))) {
      fs::rename(target, backup / name, error);
      if (error) {
        undo();
        return "无法移走旧文件 " + GbkName(name) + "：" + Reason(error);
      }
      done.push_back({target, backup / name});
    }
    fs::rename(entry, target, error);
    if (error) {
      undo();
      return "无法放入新文件 " + GbkName(name) + "：" + Reason(error);
    }
    done.push_back({entry, target});
  }
  return std::nullopt;
}

UpdateResult UpdateRunDirectory(const Text& runDir, const Text& serviceAddress) {
  UpdateResult result;
  auto fail = [&](Text reason) {
    result.reason = std::move(reason);
    return result;
  };
  if (serviceAddress.empty()) return fail("没有设置更新服务地址");
  const FetchOutcome reply = FetchAddress(serviceAddress, std::chrono::seconds(60));
  if (!reply.ok) return fail("无法连接更新服务：" + reply.reason);
  const std::optional<UpdateInfo> info = ParseUpdateReply(reply.body);
  if (!info) return fail("更新服务的回复无法识别");

  RemoveAtEnd download{SiblingDirectory(runDir, "download")};
  if (!download.dir) return fail("无法在运行目录旁建立下载目录");
  const fs::path package = *download.dir / "package.tar.gz";
  Text reason;
  if (!FetchToFile(info->package, GbkName(package), std::chrono::seconds(600), &reason)) {
    return fail("无法下载更新包：" + reason);
  }
  const std::string sha = FileSha256(GbkName(package));
  if (sha != info->sha256) {
    return fail("更新包的 SHA-256 不符（应为 " + info->sha256 + "，实为 " + sha + "），未安装");
  }
  RemoveAtEnd unpacked{SiblingDirectory(runDir, "new")};
  if (!unpacked.dir) return fail("无法在运行目录旁建立解包目录");
  if (std::optional<Text> why = Unpack(package, *unpacked.dir)) return fail(*why);
  const fs::path files = FilesOf(*unpacked.dir);
  std::error_code error;
  if (!fs::is_regular_file(files / "xinglan", error)) return fail("更新包中没有 xinglan 程序");

  RemoveAtEnd backup{SiblingDirectory(runDir, "old")};
  if (!backup.dir) return fail("无法在运行目录旁建立备份目录");
  if (std::optional<Text> why = ReplaceProgramFiles(runDir, GbkName(files), GbkName(*backup.dir))) {
    return fail(*why);
  }
  result.ok = true;
  result.version = info->version;
  return result;
}

void AppendUpdateLog(const Text& runDir, std::string_view line) {
  const LocalTime t = Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::error_code error;
  fs::create_directories(OsPath(JoinPath(runDir, "User")), error);
  AppendToFile(JoinPath(JoinPath(runDir, "User"), "update.log"), Join({stamp, line, "\r\n"}));
}

}  // namespace xl
