// FileWatch: tells cheaply (one stat) whether a file may have changed since it
// was last looked at, for readers that keep what they read between uses.
//
// A file counts as unchanged only when its identity (device, inode), size and
// time stamps (modification and status change, in nanoseconds) are those of
// the last look AND that look was taken when the stamps were already older
// than the coarsest time-stamp step a file system may use. Two writes within
// one such step leave equal stamps; a stamp that recent is never trusted, so
// a change is never missed, only reported a little too often.
//
// Single-threaded.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

namespace xl {

class FileWatch {
 public:
  // Longer than the coarsest time-stamp step in use (FAT: 2 s).
  static constexpr std::chrono::nanoseconds kSettle = std::chrono::seconds(3);

  // settle: how old stamps must be to be trusted (tests of a file system
  // with exact stamps may pass 0).
  explicit FileWatch(std::filesystem::path file, std::chrono::nanoseconds settle = kSettle);

  // True on the first call, when the file appeared, vanished or changed, when
  // its stamps are too recent to tell, and when it cannot be looked at.
  bool MayHaveChanged();

  // The next call reports a change (a check built on the last one failed).
  void Forget() { known_ = false; }

  const std::filesystem::path& Path() const { return file_; }

 private:
  struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
    bool operator==(const Stamp& other) const;
  };

  std::filesystem::path file_;
  std::chrono::nanoseconds settle_;
  bool known_ = false;    // stamp_ comes from a successful look
  bool settled_ = false;  // stamp_ was already old when it was taken
  Stamp stamp_;
};

}  // namespace xl
