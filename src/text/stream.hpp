// Files and memory blocks with one set of stream operations.
//
// A memory block is a growable in-memory byte stream with a position; every
// operation works on it exactly as on an open file. Streams are move-only and
// release their resources when destroyed (Close does it early).
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "text/text.hpp"

namespace xl {

// Open modes, as numbered by the callers.
enum class OpenMode : int {
  kRead = 1,           // read only
  kWrite = 2,          // write only, file must exist
  kReadWrite = 3,      // read and write, file must exist
  kCreate = 4,         // create or empty, then write
  kWriteKeep = 5,      // write, create when missing, keep content
  kReadWriteKeep = 6,  // read and write, create when missing, keep content
};

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads n bytes (n < 0: the rest); the text stops before the first zero
  // byte, or before a Ctrl-Z byte standing at a character start. The position
  // moves past all the bytes read, the cut-off ones included.
  Text ReadText(int n = -1);
  // Up to the next LF (a CR right before it dropped); a zero or Ctrl-Z byte
  // also ends the line and is consumed, so a repeated call always advances.
  // "" at the end.
  Text ReadLine();
  bool AtEnd();
  bool WriteText(std::string_view text);
  bool WriteBytes(std::string_view bytes);
  Bytes ReadBytes(int n);

  // Values: a text as its bytes and one zero byte (a text is cut at a zero
  // byte of its own); a byte array as a 4-byte little-endian length and its
  // bytes. A read that runs out of data gives empty and leaves the position at
  // the end, so every later read of values gives empty too.
  bool WriteTextValue(std::string_view text);
  bool WriteBytesValue(std::string_view bytes);
  Text ReadTextValue();
  Bytes ReadBytesValue();

  void SeekToStart() { Seek(0); }
  // Removes n bytes at the position (fewer at the end; none when n <= 0); the
  // rest moves up, the stream gets shorter and the position stays.
  bool DeleteData(std::int64_t n);
  std::int64_t Length();

  virtual void Close() = 0;

  // Primitive operations the shared ones are built on.
  virtual std::int64_t Position() = 0;
  virtual void Seek(std::int64_t pos) = 0;
  virtual std::int64_t Size() = 0;
  virtual std::int64_t ReadRaw(char* out, std::int64_t n) = 0;
  virtual bool WriteRaw(const char* data, std::int64_t n) = 0;
  virtual bool Truncate(std::int64_t size) = 0;
};

class MemoryBlock final : public Stream {
 public:
  MemoryBlock() = default;
  void Close() override;
  std::int64_t Position() override { return pos_; }
  void Seek(std::int64_t pos) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  std::int64_t ReadRaw(char* out, std::int64_t n) override;
  bool WriteRaw(const char* data, std::int64_t n) override;
  bool Truncate(std::int64_t size) override;

  const Bytes& Data() const { return data_; }

 private:
  Bytes data_;
  std::int64_t pos_ = 0;
};

class FileStream final : public Stream {
 public:
  // name is a GBK file name, converted for the OS. Empty when it cannot open.
  // sharing is accepted for callers' sake; POSIX files are always shared.
  static std::unique_ptr<FileStream> Open(std::string_view name,
                                          OpenMode mode = OpenMode::kReadWrite, int sharing = 1);
  ~FileStream() override;
  void Close() override;
  std::int64_t Position() override;
  void Seek(std::int64_t pos) override;
  std::int64_t Size() override;
  std::int64_t ReadRaw(char* out, std::int64_t n) override;
  bool WriteRaw(const char* data, std::int64_t n) override;
  bool Truncate(std::int64_t size) override;

 private:
  explicit FileStream(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens path (flags and mode as for open(2)) only when it names a regular
// file, or nothing yet when O_CREAT is given. The open itself is non-blocking,
// so a FIFO or a device in the file's place is refused rather than waited on;
// O_NONBLOCK is cleared again before the descriptor is returned. -1 on
// failure, errno set: open's own, EISDIR for a directory, kNotRegularFile for
// anything else that is not a regular file (FIFO, device, socket).
inline constexpr int kNotRegularFile = ENODEV;
int OpenRegularFile(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Whole-file helpers. Names are GBK texts. Only regular files are read or
// replaced.
// Writes all of bytes to an open descriptor, again after EINTR; false when a
// write fails or writes nothing (errno tells why).
bool WriteAllTo(int fd, std::string_view bytes);
Bytes ReadWholeFile(std::string_view name);  // empty on any failure
// The same, saying why it failed: 0 with the bytes in out, or the errno of
// the failure with out empty (ENOENT: missing; EISDIR, kNotRegularFile: not
// a file, refused without waiting on it; EACCES: not readable ...).
int ReadRegularFile(std::string_view name, Bytes& out);
// Replaces the file atomically (temporary file in the same directory, then
// rename), so a reader never sees a half-written file.
bool WriteWholeFile(std::string_view name, std::initializer_list<std::string_view> parts);
// The same for a path in the OS's form: a new file gets mode, an existing one
// keeps its own. 0, or the errno of the step that failed (the old file is
// then untouched).
int ReplaceWholeFile(const std::filesystem::path& target,
                     std::initializer_list<std::string_view> parts, mode_t mode = 0666);
bool AppendToFile(std::string_view name, std::string_view bytes);
bool DeleteFile(std::string_view name);

}  // namespace xl
