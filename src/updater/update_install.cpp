#include "updater/update_install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "text/host.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "updater/update_client.hpp"
#include "updater/version.hpp"

extern char** environ;

namespace xl {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kStagingPrefix = ".update-";

Text Reason(const std::error_code& error) {
  return error.message();  // ASCII in the C locale
}

Text Errno() {
  return std::strerror(errno);
}

// A private folder inside the program folder, so the update needs no write
// access to its parent and every move is a rename on one file system.
std::optional<fs::path> StagingDirectory(const Text& runDir) {
  std::string pattern = (OsPath(runDir) / (std::string(kStagingPrefix) + "XXXXXX")).native();
  if (!::mkdtemp(pattern.data())) return std::nullopt;  // mode 0700
  return fs::path(pattern);
}

// Runs tar with args; its standard output goes to outFile when given.
bool RunTar(std::vector<std::string> args, const fs::path* outFile) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFile) {
    posix_spawn_file_actions_addopen(&actions, 1, outFile->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "tar", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The package's listing, before anything is unpacked: every entry must be a
// plain file or a folder (the first letter of each line of "tar -tv").
std::optional<Text> RefuseNonPlainEntries(const fs::path& package, const fs::path& listing) {
  if (!RunTar({"tar", "-tvzf", package.string()}, &listing)) {
    return Text("更新包无法解开（不是 tar.gz）");
  }
  const Bytes lines = ReadWholeFile(GbkName(listing));
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == Bytes::npos) end = lines.size();
    if (end > start && lines[start] != '-' && lines[start] != 'd') {
      return "更新包中有不是普通文件的项目（链接、设备或管道），不予更新：" +
             lines.substr(start, end - start);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<Text> Unpack(const fs::path& package, const fs::path& dir) {
  if (!RunTar({"tar", "-xzf", package.string(), "-C", dir.string(), "--no-same-owner"}, nullptr)) {
    return Text("更新包无法解开（不是 tar.gz）");
  }
  return std::nullopt;
}

// A package may hold its files in one top folder (a real one): then that folder.
fs::path FilesOf(const fs::path& unpacked) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(unpacked, error)) entries.push_back(e.path());
  if (entries.size() == 1 && fs::is_directory(fs::symlink_status(entries[0], error))) {
    return entries[0];
  }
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

// A folder opened without following a link at its last step.
struct DirFd {
  int fd = -1;
  explicit DirFd(const fs::path& dir)
      : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~DirFd() {
    if (fd >= 0) ::close(fd);
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
};

}  // namespace

bool IsKeptUserFile(std::string_view name) {
  static constexpr std::string_view kKept[] = {"User",    "日志.log", "time.cif",
                                               "cif.ini", "OEM.edb",  "Auto.exe"};
  for (std::string_view kept : kKept) {
    if (name == kept) return true;
  }
  if (name.substr(0, kStagingPrefix.size()) == kStagingPrefix) return true;
  return name.size() > 5 && name.substr(name.size() - 5) == ".html";
}

std::optional<Text> RefuseNonPlainFiles(const Text& dir) {
  std::error_code error;
  fs::recursive_directory_iterator it(OsPath(dir), error), end;
  if (error) return "无法读取解开的更新包：" + Reason(error);
  for (; it != end; it.increment(error)) {
    if (error) return "无法读取解开的更新包：" + Reason(error);
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) return "无法读取解开的更新包：" + Errno();
    const Text name = GbkName(it->path().lexically_relative(OsPath(dir)));
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) {
      return "更新包中的 " + name + " 不是普通文件（链接、设备或管道），不予更新";
    }
    if (st.st_nlink > 1) return "更新包中的 " + name + " 是硬链接，不予更新";
  }
  return std::nullopt;
}

std::optional<Text> ReplaceProgramFiles(const Text& runDir, const Text& newFiles,
                                        const Text& backupDir) {
  const DirFd run(OsPath(runDir));
  const DirFd from(OsPath(newFiles));
  const DirFd backup(OsPath(backupDir));
  if (run.fd < 0 || from.fd < 0 || backup.fd < 0) return "无法打开程序目录：" + Errno();
  struct Move {
    int fromFd;
    int toFd;
    std::string name;
  };
  std::vector<Move> done;
  auto undo = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      ::renameat(it->toFd, it->name.c_str(), it->fromFd, it->name.c_str());
    }
  };
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(OsPath(newFiles), error)) {
    names.push_back(e.path().filename().native());
  }
  if (error) return "无法读取解开的更新包：" + Reason(error);
  for (const std::string& name : names) {
    const Text gbk = GbkName(name);
    if (IsKeptUserFile(gbk)) continue;
    struct stat st;
    // Renames move names, never what a link points to; the old entry (a
    // link included) goes aside as it is.
    if (::fstatat(run.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (::renameat(run.fd, name.c_str(), backup.fd, name.c_str()) != 0) {
        const Text why = Errno();
        undo();
        return "无法移走旧文件 " + gbk + "：" + why;
      }
      done.push_back({run.fd, backup.fd, name});
    }
    if (::renameat(from.fd, name.c_str(), run.fd, name.c_str()) != 0) {
      const Text why = Errno();
      undo();
      return "无法放入新文件 " + gbk + "：" + why;
    }
    done.push_back({from.fd, run.fd, name});
  }
  return std::nullopt;
}

UpdateResult UpdateRunDirectory(const Text& runDir, const Text& serviceAddress,
                                const std::string& publicKey, std::string_view currentVersion) {
  UpdateResult result;
  auto fail = [&](Text reason) {
    result.reason = std::move(reason);
    return result;
  };
  if (serviceAddress.empty()) return fail("没有设置更新服务地址");
  const FetchOutcome reply = FetchAddress(serviceAddress, std::chrono::seconds(60));
  if (!reply.ok) return fail("无法连接更新服务：" + reply.reason);
  UpdateInfo info;
  if (std::optional<Text> why = CheckUpdateReply(reply.body, publicKey, &info)) return fail(*why);
  if (!IsAllowedUpdateAddress(info.package)) {
    return fail("更新包的地址不是 https 地址，不予更新：" + info.package);
  }
  if (CompareVersions(info.version, currentVersion) <= 0) {
    return fail("更新服务给出的版本 " + info.version + " 不比当前版本 " + Text(currentVersion) +
                " 新，不予更新");
  }

  RemoveAtEnd staging{StagingDirectory(runDir)};
  if (!staging.dir) return fail("无法在程序目录中建立更新目录：" + Errno());
  const fs::path package = *staging.dir / "package.tar.gz";
  Text reason;
  if (!FetchToFile(info.package, GbkName(package), info.size, std::chrono::seconds(600), &reason)) {
    return fail("无法下载更新包：" + reason);
  }
  std::error_code error;
  const std::uintmax_t size = fs::file_size(package, error);
  if (error || size != info.size) {
    return fail("更新包的大小不符（应为 " + std::to_string(info.size) + " 字节，实为 " +
                std::to_string(error ? 0 : size) + " 字节），未安装");
  }
  const std::string sha = FileSha256(GbkName(package));
  if (sha != info.sha256) {
    return fail("更新包的 SHA-256 不符（应为 " + info.sha256 + "，实为 " + sha + "），未安装");
  }
  if (auto why = RefuseNonPlainEntries(package, *staging.dir / "listing")) return fail(*why);
  const fs::path unpacked = *staging.dir / "new";
  const fs::path backup = *staging.dir / "old";
  if (::mkdir(unpacked.c_str(), 0700) != 0 || ::mkdir(backup.c_str(), 0700) != 0) {
    return fail("无法在程序目录中建立更新目录：" + Errno());
  }
  if (std::optional<Text> why = Unpack(package, unpacked)) return fail(*why);
  if (std::optional<Text> why = RefuseNonPlainFiles(GbkName(unpacked))) return fail(*why);
  const fs::path files = FilesOf(unpacked);
  if (!fs::is_regular_file(fs::symlink_status(files / "xinglan", error))) {
    return fail("更新包中没有 xinglan 程序");
  }
  if (std::optional<Text> why = ReplaceProgramFiles(runDir, GbkName(files), GbkName(backup))) {
    return fail(*why);
  }
  result.ok = true;
  result.version = info.version;
  return result;
}

void AppendUpdateLog(const Text& runDir, std::string_view line) {
  const LocalTime t = Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  const fs::path user = OsPath(JoinPath(runDir, "User"));
  ::mkdir(user.c_str(), 0700);
  const int fd = ::open((user / "update.log").c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteAllTo(fd, Join({stamp, line, "\r\n"}));
  ::close(fd);
}

}  // namespace xl
