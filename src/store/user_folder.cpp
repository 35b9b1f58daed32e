// The private folder User of a run directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/task_store.hpp"
#include "text/paths.hpp"

namespace xl {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string Why(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool NarrowUserFolder(std::string_view runDir, std::string* reason) {
  const std::string folder = OsPath(JoinPath(runDir, "User")).native();
  // O_NOFOLLOW: a folder that is a symbolic link is narrowed where it points
  // to only by its owner's own choice, never by us.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    if (errno == ENOENT) return true;
    *reason = Why(folder);
    return false;
  }
  bool ok = true;
  struct stat info;
  if (::fstat(dirFd, &info) != 0 ||
      ((info.st_mode & 07777) != kFolderMode && ::fchmod(dirFd, kFolderMode) != 0)) {
    *reason = Why(folder);
    ok = false;
  }

  // The jar is made before it is first written, so it is never readable.
  const int jar = ::openat(dirFd, "cookies.txt",
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (jar >= 0) {
    ::close(jar);
  } else if (errno != EEXIST && ok) {
    *reason = Why(folder + "/cookies.txt");
    ok = false;
  }

  // Every file in the folder (a symbolic link is not followed: what it points
  // to is not ours to change).
  const int listFd = ::dup(dirFd);
  DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (list == nullptr) {
    if (listFd >= 0) ::close(listFd);
    if (ok) *reason = Why(folder);
    ::close(dirFd);
    return false;
  }
  while (const dirent* entry = ::readdir(list)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat file;
    if (::fstatat(dirFd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    if (!S_ISREG(file.st_mode) || (file.st_mode & 077) == 0) continue;
    if (::fchmodat(dirFd, entry->d_name, file.st_mode & kFileMode, 0) != 0 && ok) {
      *reason = Why(folder + "/" + entry->d_name);
      ok = false;
    }
  }
  ::closedir(list);
  ::close(dirFd);
  return ok;
}

}  // namespace xl
