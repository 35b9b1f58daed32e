#include "engine/progress_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <utility>

#include "engine/record_file.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl {

namespace {

constexpr std::string_view kHead = "采集页面地址： ";
constexpr std::string_view kTail = "采集并发布成功";
// Longest address the index answers for; a head whose tail stands further
// away cannot match such an address and is not indexed.
constexpr std::size_t kLongestIndexed = 64 * 1024;
constexpr std::uint32_t kFreeSlot = ~std::uint32_t{0};
// Load reads and indexes a long history in steps of this size.
constexpr std::size_t kLoadStep = 8 << 20;

// True when pos begins a character of the GBK text. In valid GBK a byte below
// 0x40 is never part of a two-byte character, so the walk starts after the
// nearest such byte (normally the line break before pos).
bool AtCharStart(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  while (i > 0 && static_cast<unsigned char>(text[i - 1]) >= 0x40) --i;
  while (i < pos) i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
  return i == pos;
}

// First occurrence of sought at a character start, beginning in [from, last].
std::size_t FindAligned(std::string_view text, std::string_view sought, std::size_t from,
                        std::size_t last = std::string_view::npos) {
  // Never scan past the last place an occurrence may begin.
  const std::string_view window = last >= text.size() ? text : text.substr(0, last + sought.size());
  for (std::size_t p = window.find(sought, from); p != std::string_view::npos;
       p = window.find(sought, p + 1)) {
    if (AtCharStart(text, p)) return p;
  }
  return std::string_view::npos;
}

std::size_t HashOf(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

}  // namespace

ProgressLog::ProgressLog(Text fileName)
    : fileName_(std::move(fileName)), path_(OsPath(fileName_)) {}

ProgressLog::~ProgressLog() {
  CloseFile();
}

void ProgressLog::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int ProgressLog::AppendFile() {
  if (path_.empty()) return -1;
  // The name must hold what was last saved (nothing when it is missing),
  // as a plain file: a pipe or device in its place is never opened, so never
  // waited on.
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != savedSize_) {
      CloseFile();
      return -1;
    }
    if (fd_ >= 0 && st.st_dev == fdDevice_ && st.st_ino == fdInode_) return fd_;
  } else if (errno != ENOENT || savedSize_ != 0) {
    CloseFile();
    return -1;
  }
  // Not the file kept open (deleted, renamed away or replaced meanwhile).
  CloseFile();
  const int fd = OpenRegularFile(path_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != savedSize_) {
    ::close(fd);
    return -1;
  }
  fd_ = fd;
  fdDevice_ = st.st_dev;
  fdInode_ = st.st_ino;
  return fd_;
}

bool ProgressLog::Load(const std::atomic<bool>* cancel) {
  CloseFile();
  const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  loadError_.clear();
  Text().swap(text_);
  ResetIndex();
  int err = 0;
  // Never waited on: a pipe or a device in the file's place is refused.
  const int fd = path_.empty() ? -1 : OpenRegularFile(path_, O_RDONLY | O_CLOEXEC);
  if (path_.empty()) {
    err = ENOENT;
  } else if (fd < 0) {
    err = errno;
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0) err = errno;
    if (err == 0 && !S_ISREG(st.st_mode)) err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // Whole, zero bytes included: nothing after one may be lost. Read in
    // steps, so a cancel is seen soon; a file that grows meanwhile is read
    // to the size it had when opened.
    const std::size_t size = err == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (err == 0) text_.reserve(size);
    std::size_t done = 0;
    while (err == 0 && done < size && !cancelled()) {
      const std::size_t step = std::min<std::size_t>(size - done, kLoadStep);
      text_.resize(done + step);
      const ssize_t got = ::read(fd, text_.data() + done, step);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) err = errno;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    text_.resize(done);
    ::close(fd);
  }
  if (err != 0 && err != ENOENT) loadError_ = FileReadErrorText(fileName_, err);
  if (err != 0) Text().swap(text_);
  // The index is built in steps as well, exactly as appends of those steps
  // would build it.
  for (std::size_t upTo = 0; loadError_.empty() && upTo < text_.size() && !cancelled();) {
    upTo = std::min(text_.size(), upTo + kLoadStep);
    IndexNewText(std::string_view(text_).substr(0, upTo));
  }
  if (cancelled()) {
    Text().swap(text_);
    ResetIndex();
    loadError_ = "cancelled";
  }
  savedSize_ = text_.size();
  needsRewrite_ = false;
  return loadError_.empty();
}

void ProgressLog::Append(std::string_view line) {
  EnsureIndex();
  text_.append(line);
  IndexNewText(text_);
}

void ProgressLog::Replace(Text text) {
  text_ = std::move(text);
  ResetIndex();
  IndexNewText(text_);
  needsRewrite_ = true;
}

void ProgressLog::Edit(std::size_t pos, std::size_t eraseCount, std::string_view insert) {
  pos = std::min(pos, text_.size());
  eraseCount = std::min(eraseCount, text_.size() - pos);
  if (eraseCount == 0 && insert.empty()) return;
  text_.replace(pos, eraseCount, insert);
  indexStale_ = true;
  needsRewrite_ = true;
}

void ProgressLog::ResetIndex() const {
  // Swapped with empty ones, so their memory goes as well.
  std::vector<std::uint32_t>().swap(published_);
  beyondIndex_ = false;
  publishedCount_ = 0;
  std::vector<OpenHead>().swap(open_);
  headScanFrom_ = 0;
  indexStale_ = false;
}

void ProgressLog::EnsureIndex() const {
  if (!indexStale_) return;
  ResetIndex();
  IndexNewText(text_);
}

void ProgressLog::IndexNewText(std::string_view text) const {
  for (std::size_t p = FindAligned(text, kHead, headScanFrom_); p != std::string_view::npos;
       p = FindAligned(text, kHead, p + 1)) {
    open_.push_back({p + kHead.size(), p + kHead.size()});
  }
  if (text.size() >= kHead.size()) headScanFrom_ = text.size() - kHead.size() + 1;

  std::size_t kept = 0;
  for (OpenHead head : open_) {
    const std::size_t lastTail = head.addressStart + kLongestIndexed;
    const std::size_t q = FindAligned(text, kTail, head.tailFrom, lastTail);
    if (q != std::string_view::npos) {
      AddPublished(HashOf(text.substr(head.addressStart, q - head.addressStart)),
                   head.addressStart);
      continue;
    }
    if (text.size() >= lastTail + kTail.size()) continue;  // too far: never an indexed match
    if (text.size() >= kTail.size()) {
      head.tailFrom = std::max(head.tailFrom, text.size() - kTail.size() + 1);
    }
    open_[kept++] = head;
  }
  open_.resize(kept);
}

bool ProgressLog::IsPublished(std::string_view fullAddress) const {
  EnsureIndex();
  const std::string_view text = text_;
  if (beyondIndex_ || fullAddress.size() > kLongestIndexed ||
      fullAddress.find(kTail) != std::string_view::npos || !IsValidGbk(fullAddress)) {
    Text line;
    line.append(kHead).append(fullAddress).append(kTail);
    return Find(text, line) != kNotFound;
  }
  if (published_.empty()) return false;
  const std::size_t mask = published_.size() - 1;
  for (std::size_t slot = HashOf(fullAddress) & mask; published_[slot] != kFreeSlot;
       slot = (slot + 1) & mask) {
    const std::size_t at = static_cast<std::size_t>(published_[slot]);
    if (text.compare(at, fullAddress.size(), fullAddress) == 0 &&
        text.compare(at + fullAddress.size(), kTail.size(), kTail) == 0) {
      return true;
    }
  }
  return false;
}

void ProgressLog::AddPublished(std::size_t hash, std::size_t addressStart) const {
  if (addressStart >= kFreeSlot) {
    beyondIndex_ = true;
    return;
  }
  if ((publishedCount_ + 1) * 4 > published_.size() * 3) {
    // Grown to twice the size; the old entries are placed again by their
    // addresses, which stand unchanged in the text.
    std::vector<std::uint32_t> old(std::max<std::size_t>(64, published_.size() * 2), kFreeSlot);
    old.swap(published_);
    publishedCount_ = 0;
    for (const std::uint32_t at : old) {
      if (at != kFreeSlot) AddPublished(HashOf(AddressAt(at)), at);
    }
  }
  const std::size_t mask = published_.size() - 1;
  std::size_t slot = hash & mask;
  while (published_[slot] != kFreeSlot) slot = (slot + 1) & mask;
  published_[slot] = static_cast<std::uint32_t>(addressStart);
  ++publishedCount_;
}

std::string_view ProgressLog::AddressAt(std::size_t addressStart) const {
  const std::string_view text = text_;
  const std::size_t end = FindAligned(text, kTail, addressStart, addressStart + kLongestIndexed);
  return text.substr(addressStart, end - addressStart);
}

bool ProgressLog::Save() {
  // A history that did not load is not known: writing the text would put
  // it in the place of the file's, which would then be lost.
  if (!loadError_.empty()) {
    lastError_ = loadError_;
    return false;
  }
  if (!needsRewrite_ && savedSize_ <= text_.size()) {
    // An empty text makes no file.
    struct stat st {};
    if (text_.empty() && fd_ < 0 && ::stat(path_.c_str(), &st) != 0 && errno == ENOENT) {
      return Saved();
    }
    const int fd = AppendFile();
    if (fd >= 0) {
      if (savedSize_ == text_.size()) return Saved();
      const int err = AppendRecord(fd, static_cast<off_t>(savedSize_),
                                   std::string_view(text_).substr(savedSize_));
      if (err == 0) {
        savedSize_ = text_.size();
        return Saved();
      }
      CloseFile();
      // A full disk or a read-only file fails the rewrite as well; anything
      // else may still be mended by it.
      if (err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS) {
        lastError_ = FileErrorText(fileName_, err);
        return false;
      }
    }
  }
  CloseFile();  // the rewrite puts a new file in its place
  const int err = path_.empty() ? ENOENT : ReplaceWholeFile(path_, {text_});
  if (err != 0) {
    needsRewrite_ = true;
    lastError_ = FileErrorText(fileName_, err);
    return false;
  }
  savedSize_ = text_.size();
  needsRewrite_ = false;
  return Saved();
}

bool ProgressLog::Saved() {
  lastError_.clear();
  return true;
}

}  // namespace xl
