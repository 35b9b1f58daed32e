#include "engine/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace xl {

Text OsErrorText(int err) {
  switch (err) {
    case ENOSPC:
      return "磁盘已满";
    case EDQUOT:
      return "超出磁盘配额";
    case EFBIG:
      return "文件太大";
    case EROFS:
      return "文件系统是只读的";
    case EACCES:
    case EPERM:
      return "没有写入权限";
    case EISDIR:
      return "这是一个目录";
    case ENOENT:
      return "文件或目录不存在";
    case ENOTDIR:
      return "路径中有一项不是目录";
    case EIO:
      return "输入输出错误";
    default:
      break;
  }
  char buffer[256];
  // The GNU strerror_r returns its text, which need not be in buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return "系统错误 " + std::to_string(err) + " (" + text + ")";
}

Text FileErrorText(std::string_view fileName, int err) {
  Text text(fileName);
  text += "：";
  text += OsErrorText(err);
  return text;
}

int AppendRecord(int fd, off_t sizeBefore, std::string_view bytes) {
  int err = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err != 0) {
    // Whatever part went in is taken out again.
    while (::ftruncate(fd, sizeBefore) != 0 && errno == EINTR) {
    }
  }
  return err;
}

int ReplaceFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  struct stat old;
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return EISDIR;
  std::random_device entropy;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(entropy()));
    temp = path.native() + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return errno;
  }
  if (fd < 0) return EEXIST;
  int err = 0;
  if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  while (err == 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushed before the rename: a crash leaves the old or the new file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

}  // namespace xl
