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

// Runs tar with args; its standard output goes to outFile when given. In
// the C locale, so that its listings show a name's bytes beyond ASCII as
// octal escapes rather than in the user's character set.
bool RunTar(std::vector<std::string> args, const fs::path* outFile) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string cLocale = "LC_ALL=C";
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).substr(0, 7) != "LC_ALL=") envp.push_back(*e);
  }
  envp.push_back(cLocale.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFile) {
    posix_spawn_file_actions_addopen(&actions, 1, outFile->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "tar", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lines of a listing tar wrote, without their line ends.
std::vector<Text> ListingLines(const fs::path& listing) {
  const Bytes text = ReadWholeFile(GbkName(listing));
  std::vector<Text> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == Bytes::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Why a member's name would put it outside the folder the package is
// unpacked in (GBK), or nothing. tar itself strips a leading "/" or
// "dir/../../" and unpacks such a member inside after all, or skips it and
// fails; either way the package is not what was packed for this folder.
std::optional<Text> RefuseEscapingName(const Text& name) {
  if (!name.empty() && name.front() == '/') {
    return "更新包中的 " + name + " 是绝对路径（以“/”开头），会写到程序目录之外，不予更新";
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == Text::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) {
      return "更新包中的 " + name + " 含有“..”，会写到程序目录之外，不予更新";
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The package's listing, before anything is unpacked: no name may leave the
// folder ("tar -t"), and every entry must be a plain file or a folder (the
// first letter of each line of "tar -tv"), so no link can point anywhere.
std::optional<Text> RefuseUnsafeEntries(const fs::path& package, const fs::path& listing) {
  if (!RunTar({"tar", "-tzf", package.string()}, &listing)) {
    return Text("更新包无法解开（不是 tar.gz）");
  }
  for (const Text& name : ListingLines(listing)) {
    if (std::optional<Text> why = RefuseEscapingName(name)) return why;
  }
  if (!RunTar({"tar", "-tvzf", package.string()}, &listing)) {
    return Text("更新包无法解开（不是 tar.gz）");
  }
  for (const Text& line : ListingLines(listing)) {
    if (line[0] != '-' && line[0] != 'd') {
      return "更新包中有不是普通文件的项目（链接、设备或管道），不予更新：" + line;
    }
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
  // The run directory's data (see ProcessState and the schedule): User/
  // holds the database, the cookies, the publish journal, the lock and this
  // log; xinglan.ini the network settings.
  static constexpr std::string_view kKept[] = {"User",    "日志.log", "time.cif",   "cif.ini",
                                               "OEM.edb", "Auto.exe", "xinglan.ini"};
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
                                        const Text& backupDir, std::vector<Text>* kept) {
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
    if (IsKeptUserFile(gbk)) {
      if (kept) kept->push_back(gbk);
      continue;
    }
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
  if (std::optional<Text> why = RefusePackageAddress(info.package)) return fail(*why);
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
  if (auto why = RefuseUnsafeEntries(package, *staging.dir / "listing")) return fail(*why);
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
  std::vector<Text> kept;
  if (std::optional<Text> why =
          ReplaceProgramFiles(runDir, GbkName(files), GbkName(backup), &kept)) {
    return fail(*why);
  }
  result.kept = std::move(kept);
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
