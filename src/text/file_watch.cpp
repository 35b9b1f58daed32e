/*
 * Tells with one stat per call whether a watched file may have changed: MayHaveChanged compares a
 * fresh Stamp with the previous one and trusts equality only if that earlier stamp was already
 * older than settle_ when it was taken.
 */
#include "text/file_watch.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace xl {
namespace {

std::int64_t Nanoseconds(const timespec& t) {
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

bool FileWatch::Stamp::operator==(const Stamp& other) const {
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && Nanoseconds(modified) == Nanoseconds(other.modified) &&
         Nanoseconds(changed) == Nanoseconds(other.changed);
}

FileWatch::FileWatch(std::filesystem::path file, std::chrono::nanoseconds settle)
    : file_(std::move(file)), settle_(settle) {}

bool FileWatch::MayHaveChanged() {
  // The clock first: a stamp written after this moment is never taken as old.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct stat info;
  Stamp stamp;
  if (::stat(file_.c_str(), &info) == 0) {
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    known_ = false;
    return true;
  }
  const bool unchanged = known_ && settled_ && stamp == stamp_;
  const std::int64_t newest =
      stamp.exists ? std::max(Nanoseconds(stamp.modified), Nanoseconds(stamp.changed)) : 0;
  stamp_ = stamp;
  known_ = true;
  // A write after a settled look always gives a different stamp.
  settled_ = Nanoseconds(now) - newest > settle_.count();
  return !unchanged;
}

}  // namespace xl
