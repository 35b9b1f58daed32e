#include "text/stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "text/paths.hpp"

namespace xl {

namespace {

constexpr char kCtrlZ = '\x1A';

constexpr bool IsLeadByte(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

// Length of the text at the start of bytes: up to the first zero byte, or a
// Ctrl-Z that stands at a character start.
size_t TextPrefixLength(std::string_view bytes) {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  const size_t limit = zero == nullptr
                           ? bytes.size()
                           : static_cast<size_t>(static_cast<const char*>(zero) - bytes.data());
  for (size_t i = 0; i < limit; i += IsLeadByte(bytes[i]) ? 2 : 1) {
    if (bytes[i] == kCtrlZ) return i;
  }
  return limit;
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {  // nothing taken and no error: treated as a full device
      errno = ENOSPC;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads until n bytes, the end, or an error; the count read.
std::int64_t ReadAll(int fd, char* out, std::int64_t n) {
  std::int64_t total = 0;
  while (total < n) {
    const ssize_t r = ::read(fd, out + total, static_cast<size_t>(n - total));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    total += r;
  }
  return total;
}

// Appends the bytes before the first byte that ends (per ends) to out and
// moves the position past that byte, which is returned. At the end of the
// data: kNoEnd, with everything appended and the position at the end.
constexpr int kNoEnd = -1;
template <typename Ends>
int ReadUntil(Stream& stream, Ends ends, Text& out) {
  const std::int64_t start = stream.Position();
  std::int64_t consumed = 0;
  // Small first chunk so short reads stay cheap; grows for long ones.
  size_t chunk = 256;
  Bytes buf;
  for (;;) {
    buf.resize(chunk);
    const std::int64_t got = stream.ReadRaw(buf.data(), static_cast<std::int64_t>(chunk));
    if (got <= 0) return kNoEnd;
    const char* begin = buf.data();
    const char* end = begin + got;
    const char* p = std::find_if(begin, end, ends);
    out.append(begin, p);
    if (p != end) {
      stream.Seek(start + consumed + (p - begin) + 1);
      return static_cast<unsigned char>(*p);
    }
    consumed += got;
    chunk = std::min<size_t>(chunk * 2, 1 << 16);
  }
}

}  // namespace

// ---- Stream: the shared operations, built on the primitives ----

Text Stream::ReadText(int n) {
  const std::int64_t avail = std::max<std::int64_t>(0, Size() - Position());
  const std::int64_t want = n < 0 ? avail : std::min<std::int64_t>(n, avail);
  if (want <= 0) return Text();
  Bytes buf(static_cast<size_t>(want), '\0');
  buf.resize(static_cast<size_t>(std::max<std::int64_t>(0, ReadRaw(buf.data(), want))));
  buf.resize(TextPrefixLength(buf));
  return buf;
}

Text Stream::ReadLine() {
  Text line;
  const auto ends = [](char c) { return c == '\n' || c == '\0' || c == kCtrlZ; };
  if (ReadUntil(*this, ends, line) == '\n' && !line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

bool Stream::AtEnd() {
  return Position() >= Size();
}

bool Stream::WriteText(std::string_view text) {
  return WriteRaw(text.data(), static_cast<std::int64_t>(text.size()));
}

bool Stream::WriteBytes(std::string_view bytes) {
  return WriteRaw(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

Bytes Stream::ReadBytes(int n) {
  const std::int64_t want =
      std::min<std::int64_t>(n, std::max<std::int64_t>(0, Size() - Position()));
  if (want <= 0) return Bytes();
  Bytes buf(static_cast<size_t>(want), '\0');
  buf.resize(static_cast<size_t>(std::max<std::int64_t>(0, ReadRaw(buf.data(), want))));
  return buf;
}

bool Stream::WriteTextValue(std::string_view text) {
  // A text ends at a zero byte; writing past one would misalign the values after it.
  Bytes value = BytesToText(text);
  value.push_back('\0');
  return WriteBytes(value);
}

bool Stream::WriteBytesValue(std::string_view bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  Bytes value;
  value.reserve(4 + bytes.size());
  for (int shift = 0; shift < 32; shift += 8)
    value.push_back(static_cast<char>((n >> shift) & 0xFF));
  value.append(bytes);
  return WriteBytes(value);
}

Text Stream::ReadTextValue() {
  Text value;
  if (ReadUntil(
          *this, [](char c) { return c == '\0'; }, value) != kNoEnd)
    return value;
  // Out of data before the terminator: this value and every later one are empty.
  Seek(std::max(Size(), Position()));
  return Text();
}

Bytes Stream::ReadBytesValue() {
  const std::int64_t size = Size();
  unsigned char len[4];
  if (size - Position() < 4 || ReadRaw(reinterpret_cast<char*>(len), 4) != 4) {
    Seek(std::max(size, Position()));
    return Bytes();
  }
  const std::uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (std::uint32_t{len[3]} << 24);
  if (static_cast<std::uint64_t>(size - Position()) < n) {
    Seek(size);
    return Bytes();
  }
  Bytes value(n, '\0');
  if (n > 0 && ReadRaw(value.data(), n) != static_cast<std::int64_t>(n)) {
    Seek(std::max(size, Position()));
    return Bytes();
  }
  return value;
}

bool Stream::DeleteData(std::int64_t n) {
  const std::int64_t pos = Position();
  const std::int64_t size = Size();
  if (n <= 0 || pos >= size) return true;
  const std::int64_t removed = std::min(n, size - pos);
  // Move the tail up in chunks, then cut the file.
  Bytes buf(1 << 16, '\0');
  for (std::int64_t from = pos + removed; from < size;) {
    Seek(from);
    const std::int64_t got = ReadRaw(buf.data(), std::min<std::int64_t>(buf.size(), size - from));
    if (got <= 0) return false;
    Seek(from - removed);
    if (!WriteRaw(buf.data(), got)) return false;
    from += got;
  }
  const bool ok = Truncate(size - removed);
  Seek(pos);
  return ok;
}

std::int64_t Stream::Length() {
  return Size();
}

// ---- MemoryBlock ----

void MemoryBlock::Close() {
  Bytes().swap(data_);
  pos_ = 0;
}

void MemoryBlock::Seek(std::int64_t pos) {
  pos_ = std::max<std::int64_t>(0, pos);
}

std::int64_t MemoryBlock::ReadRaw(char* out, std::int64_t n) {
  const std::int64_t size = Size();
  if (n <= 0 || pos_ >= size) return 0;
  const std::int64_t k = std::min(n, size - pos_);
  std::memcpy(out, data_.data() + pos_, static_cast<size_t>(k));
  pos_ += k;
  return k;
}

bool MemoryBlock::WriteRaw(const char* data, std::int64_t n) {
  if (n <= 0) return true;
  const auto pos = static_cast<size_t>(pos_);
  // Writing past the end fills the gap with zero bytes, as a file does.
  if (data_.size() < pos + static_cast<size_t>(n)) data_.resize(pos + static_cast<size_t>(n));
  std::memcpy(data_.data() + pos, data, static_cast<size_t>(n));
  pos_ += n;
  return true;
}

bool MemoryBlock::Truncate(std::int64_t size) {
  data_.resize(static_cast<size_t>(std::max<std::int64_t>(0, size)));
  return true;
}

// ---- regular files ----

int OpenRegularFile(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking open for writing
    // (ENXIO): say what it is rather than what open saw.
    const int err = errno;
    errno = err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? kNotRegularFile
                                                                                   : err;
    return -1;
  }
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
  } else if (!(flags & O_NONBLOCK)) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// ---- FileStream ----

std::unique_ptr<FileStream> FileStream::Open(std::string_view name, OpenMode mode,
                                             int /*sharing*/) {
  if (name.empty()) return nullptr;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kWrite:
      flags |= O_WRONLY;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::kCreate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::kWriteKeep:
      flags |= O_WRONLY | O_CREAT;
      break;
    case OpenMode::kReadWriteKeep:
      flags |= O_RDWR | O_CREAT;
      break;
    default:
      return nullptr;
  }
  const std::filesystem::path path = OsPath(name);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileStream>(new FileStream(fd));
}

FileStream::~FileStream() {
  Close();
}

void FileStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::int64_t FileStream::Position() {
  if (fd_ < 0) return 0;
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  return pos < 0 ? 0 : pos;
}

void FileStream::Seek(std::int64_t pos) {
  if (fd_ >= 0) ::lseek(fd_, std::max<std::int64_t>(0, pos), SEEK_SET);
}

std::int64_t FileStream::Size() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

std::int64_t FileStream::ReadRaw(char* out, std::int64_t n) {
  if (fd_ < 0 || n <= 0) return 0;
  return ReadAll(fd_, out, n);
}

bool FileStream::WriteRaw(const char* data, std::int64_t n) {
  if (fd_ < 0) return false;
  return WriteAll(fd_, data, static_cast<size_t>(std::max<std::int64_t>(0, n)));
}

bool FileStream::Truncate(std::int64_t size) {
  return fd_ >= 0 && ::ftruncate(fd_, std::max<std::int64_t>(0, size)) == 0;
}

// ---- whole files ----

bool WriteAllTo(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

Bytes ReadWholeFile(std::string_view name) {
  Bytes data;
  ReadRegularFile(name, data);
  return data;
}

int ReadRegularFile(std::string_view name, Bytes& out) {
  out.clear();
  if (name.empty()) return ENOENT;
  const std::filesystem::path path = OsPath(name);
  const int fd = OpenRegularFile(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else {
    // The size is a hint only: the file may change while it is read.
    out.resize(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1);
    size_t used = 0;
    for (;;) {
      if (used == out.size()) out.resize(out.size() * 2);
      errno = 0;
      const std::int64_t got =
          ReadAll(fd, out.data() + used, static_cast<std::int64_t>(out.size() - used));
      used += static_cast<size_t>(got);
      if (used < out.size()) {
        // A short read is the end of the file, or a failure (EIO ...).
        if (errno != 0 && errno != EINTR) err = errno;
        break;
      }
    }
    out.resize(used);
  }
  ::close(fd);
  if (err != 0) Bytes().swap(out);
  return err;
}

int ReplaceWholeFile(const std::filesystem::path& target,
                     std::initializer_list<std::string_view> parts, mode_t mode) {
  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return EISDIR;
  // A pipe or a device in the file's place is not swapped for a file.
  if (exists && !S_ISREG(old.st_mode)) return kNotRegularFile;

  // The temporary file sits beside the target so the rename stays on one file system.
  std::random_device entropy;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(entropy()));
    temp = target.native() + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return errno;
  }
  if (fd < 0) return EEXIST;
  int err = 0;
  if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  for (std::string_view part : parts) {
    if (err == 0 && !WriteAll(fd, part.data(), part.size())) err = errno;
  }
  // Flushed before the rename, so a crash leaves the old or the new file, never an empty one.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

bool WriteWholeFile(std::string_view name, std::initializer_list<std::string_view> parts) {
  return !name.empty() && ReplaceWholeFile(OsPath(name), parts) == 0;
}

bool AppendToFile(std::string_view name, std::string_view bytes) {
  if (name.empty()) return false;
  const std::filesystem::path path = OsPath(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, bytes.data(), bytes.size());
  return (::close(fd) == 0) && ok;
}

bool DeleteFile(std::string_view name) {
  if (name.empty()) return false;
  return ::unlink(OsPath(name).c_str()) == 0;
}

}  // namespace xl
