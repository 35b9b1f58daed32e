#include "engine/run_dir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/record_file.hpp"
#include "text/paths.hpp"

namespace xl {

namespace {

constexpr std::string_view kWindowTag = "window";
constexpr std::string_view kRunnerTag = "runner";

// What a command-line holder adds after its process id, and how the message
// names it. A lock file of an older version has no command word: the holder is
// then only known to be xinglan-cli.
struct CommandName {
  RunDirLock::Holder holder;
  std::string_view word;
  const char* shown;
};
constexpr CommandName kCommands[] = {
    {RunDirLock::Holder::kRun, "run", "命令行运行程序 xinglan-cli run"},
    {RunDirLock::Holder::kSchedule, "schedule", "定时运行程序 xinglan-cli schedule"},
    {RunDirLock::Holder::kDoubts, "doubts", "改写未确定发布的 xinglan-cli doubts"},
};

// "window 1234\n", or "runner 1234 schedule\n" (older versions wrote
// "runner 1234\n"): what the holder wrote after taking the lock. Readers of
// older versions read the first two words and ignore the rest.
Text DescribeHolder(std::string_view content) {
  std::string_view who;
  if (content.starts_with(kWindowTag)) who = kWindowTag;
  if (content.starts_with(kRunnerTag)) who = kRunnerTag;
  if (who.empty() || content.size() < who.size() + 2 || content[who.size()] != ' ') return "";
  std::string_view rest = content.substr(who.size() + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9') {
    ++digits;
  }
  if (digits == 0) return "";
  Text text = who == kWindowTag ? "星澜采集器窗口程序" : "命令行运行程序 xinglan-cli";
  if (who == kRunnerTag && digits < rest.size() && rest[digits] == ' ') {
    std::string_view word = rest.substr(digits + 1);
    word = word.substr(0, word.find('\n'));
    for (const CommandName& command : kCommands) {
      if (word == command.word) text = command.shown;
    }
  }
  text += "（进程号 ";
  text += rest.substr(0, digits);
  text += "）";
  return text;
}

Text LockFileContent(RunDirLock::Holder holder) {
  Text content(holder == RunDirLock::Holder::kWindow ? kWindowTag : kRunnerTag);
  content += ' ';
  content += std::to_string(::getpid());
  for (const CommandName& command : kCommands) {
    if (command.holder == holder) {
      content += ' ';
      content += command.word;
    }
  }
  content += '\n';
  return content;
}

std::string ReadAll(int fd) {
  std::string content;
  char buffer[64];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || content.size() > 256) break;
    content.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return content;
}

}  // namespace

Text RunDirLock::LockPath(const Text& runDir) {
  return JoinPath(JoinPath(runDir, "User"), "run.lock");
}

RunDirLock::~RunDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

RunDirLock::Outcome RunDirLock::Acquire(const Text& runDir, Holder holder) {
  if (fd_ >= 0) return Outcome::kHeld;
  message_.clear();
  const Text name = LockPath(runDir);
  const std::filesystem::path path = OsPath(name);
  ::mkdir(path.parent_path().c_str(), 0700);  // an existing User/ stays as it is
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    message_ = "无法打开运行目录的锁文件 " + FileErrorText(name, errno);
    return Outcome::kCannotOpen;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      message_ = "无法锁定运行目录的锁文件 " + FileErrorText(name, err);
      return Outcome::kCannotOpen;
    }
    // The holder writes its name right after taking the lock; give it a
    // moment when it has only just done so.
    Text who;
    for (int attempt = 0; attempt < 50 && who.empty(); ++attempt) {
      who = DescribeHolder(ReadAll(fd));
      if (who.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    message_ = "这个运行目录正在被另一个程序使用：" +
               (who.empty() ? Text("（无法得知是哪个程序）") : who) +
               "。同一个运行目录同时只能由一个程序使用，请先关闭它。";
    return Outcome::kBusy;
  }
  const Text content = LockFileContent(holder);
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
    const int err = errno;
    ::close(fd);
    message_ = "无法写入运行目录的锁文件 " + FileErrorText(name, err);
    return Outcome::kCannotOpen;
  }
  fd_ = fd;
  return Outcome::kHeld;
}

}  // namespace xl
