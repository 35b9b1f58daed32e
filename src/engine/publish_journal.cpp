#include "engine/publish_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "engine/record_file.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl {

namespace {

constexpr char kUnderWay = 'U';
constexpr char kPublished = 'P';
constexpr char kNotPublished = 'F';
// The file holds secrets' neighbours (User/): private to its owner.
constexpr mode_t kPrivate = 0600;

Text Record(char kind, std::string_view address) {
  Text record;
  record.reserve(address.size() + 24);
  record += kind;
  record += ' ';
  record += std::to_string(address.size());
  record += ' ';
  record += address;
  record += '\n';
  return record;
}

}  // namespace

Text PublishedLogLine(std::string_view fullAddress) {
  Text line = "采集页面地址： ";
  line += fullAddress;
  line += "采集并发布成功\r\n";
  return line;
}

PublishJournal::PublishJournal(Text fileName)
    : fileName_(std::move(fileName)), path_(OsPath(fileName_)) {}

PublishJournal::~PublishJournal() {
  CloseFile();
}

void PublishJournal::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PublishJournal::Load() {
  CloseFile();
  loaded_ = true;
  order_.clear();
  state_.clear();
  doubts_.clear();
  // Only a regular file is read (a device in its place may never end).
  struct stat st {};
  const bool regular = !path_.empty() && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const Bytes bytes = regular ? ReadWholeFile(fileName_) : Bytes();
  const std::string_view text = bytes;
  std::size_t at = 0;
  std::size_t records = 0;
  while (at < text.size()) {
    // kind, blank, length, blank, address, "\n"; anything else ends the
    // readable part (a record cut short by the end of a process).
    const char kind = text[at];
    if (kind != kUnderWay && kind != kPublished && kind != kNotPublished) break;
    if (at + 1 >= text.size() || text[at + 1] != ' ') break;
    std::size_t p = at + 2;
    std::size_t length = 0;
    const std::size_t digits = p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9' && p - digits < 12) {
      length = length * 10 + static_cast<std::size_t>(text[p] - '0');
      ++p;
    }
    if (p == digits || p >= text.size() || text[p] != ' ') break;
    ++p;
    if (length > text.size() - p || p + length >= text.size() || text[p + length] != '\n') break;
    Text address(text.substr(p, length));
    auto [it, fresh] = state_.try_emplace(address, kind);
    if (fresh) {
      order_.push_back(std::move(address));
    } else {
      it->second = kind;
    }
    ++records;
    at = p + length + 1;
  }
  validSize_ = static_cast<off_t>(at);
  for (const auto& [address, kind] : state_) {
    if (kind == kUnderWay) doubts_.insert(address);
  }
  needsCompact_ = records != doubts_.size() || at != text.size();
}

void PublishJournal::EnsureLoaded() {
  if (!loaded_) Load();
}

bool PublishJournal::Reconcile(ProgressLog& log, bool write) {
  EnsureLoaded();
  bool appended = false;
  for (const Text& address : order_) {
    const char kind = state_[address];
    if (kind == kPublished && !log.IsPublished(address)) {
      log.Append(PublishedLogLine(address));
      appended = true;
    }
    // Published after all (the log says so): no longer in doubt.
    if (kind == kUnderWay && log.IsPublished(address)) {
      if (doubts_.erase(address) > 0) needsCompact_ = true;
    }
  }
  if (!write) return true;
  if (appended && !log.Save()) {
    lastError_ = log.LastError();
    return false;
  }
  return !needsCompact_ || Compact();
}

std::vector<Text> PublishJournal::Doubts() {
  EnsureLoaded();
  std::vector<Text> doubts;
  for (const Text& address : order_) {
    if (doubts_.count(address) != 0) doubts.push_back(address);
  }
  return doubts;
}

bool PublishJournal::InDoubt(const Text& fullAddress) {
  EnsureLoaded();
  return !doubts_.empty() && doubts_.count(fullAddress) != 0;
}

bool PublishJournal::Write(char kind, const Text& address) {
  EnsureLoaded();
  if (fd_ < 0) {
    if (path_.empty()) {
      lastError_ = FileErrorText(fileName_, ENOENT);
      return false;
    }
    fd_ = OpenRegularFile(path_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivate);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
      lastError_ = FileErrorText(fileName_, errno);
      CloseFile();
      return false;
    }
    // A record cut short by the end of an earlier process is cut away, so
    // the new ones do not sit behind it.
    if (st.st_size != validSize_ && ::ftruncate(fd_, validSize_) != 0) {
      lastError_ = FileErrorText(fileName_, errno);
      CloseFile();
      return false;
    }
  }
  const Text record = Record(kind, address);
  const int err = AppendRecord(fd_, validSize_, record);
  if (err != 0) {
    lastError_ = FileErrorText(fileName_, err);
    return false;
  }
  validSize_ += static_cast<off_t>(record.size());
  needsCompact_ = true;
  return true;
}

bool PublishJournal::Begin(const Text& fullAddress) {
  return Write(kUnderWay, fullAddress);
}

bool PublishJournal::Finish(const Text& fullAddress, bool published) {
  return Write(published ? kPublished : kNotPublished, fullAddress);
}

bool PublishJournal::Compact() {
  EnsureLoaded();
  if (!needsCompact_) return true;
  Text kept;
  std::vector<Text> order;
  std::unordered_map<Text, char> state;
  for (const Text& address : order_) {
    if (doubts_.count(address) == 0) continue;
    kept += Record(kUnderWay, address);
    order.push_back(address);
    state.emplace(address, kUnderWay);
  }
  CloseFile();
  const int err = path_.empty() ? ENOENT : ReplaceWholeFile(path_, {kept}, kPrivate);
  if (err != 0) {
    lastError_ = FileErrorText(fileName_, err);
    // The file is as it was: read it again so the next write appends right.
    Load();
    return false;
  }
  order_ = std::move(order);
  state_ = std::move(state);
  validSize_ = static_cast<off_t>(kept.size());
  needsCompact_ = false;
  return true;
}

bool PublishJournal::ReleaseDoubts() {
  EnsureLoaded();
  if (doubts_.empty()) return true;
  doubts_.clear();
  needsCompact_ = true;
  return Compact();
}

}  // namespace xl
