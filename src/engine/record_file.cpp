/*
 * Turns errno values into GBK reasons and appends whole records to open files. FileReadErrorText
 * and NotRegularFileReason fall back on FileErrorText, which puts the file name before
 * OsErrorText. AppendRecord keeps writing after partial writes and truncates back on failure, so a
 * caller sees all of a record or none of it.
 */
#include "engine/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/paths.hpp"
#include "text/stream.hpp"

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
    case kNotRegularFile:
      return "不是普通文件（可能是管道或设备）";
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

Text FileReadErrorText(std::string_view fileName, int err) {
  if (err != EACCES && err != EPERM) return FileErrorText(fileName, err);
  Text text(fileName);
  text += "：无法读取（没有读取权限）";
  return text;
}

Text NotRegularFileReason(std::string_view fileName) {
  struct stat st {};
  // A failed stat (a missing file included) gives empty text, as does a regular file; only an
  // existing entry of another kind gives a reason.
  if (::stat(OsPath(fileName).c_str(), &st) != 0 || S_ISREG(st.st_mode)) return Text();
  return FileErrorText(fileName, S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile);
}

int AppendRecord(int fd, off_t sizeBefore, std::string_view bytes) {
  int err = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero made no progress and set no errno, so it is reported as ENOSPC.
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

}  // namespace xl
