#include "engine/publish_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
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

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// CRC-32 (the polynomial of zip and PNG).
std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = kCrcTable[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

constexpr std::size_t kCheckDigits = 8;

void AppendCheck(Text& out, std::uint32_t crc) {
  constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(crc >> shift) & 0xF];
}

Text Record(char kind, std::string_view address) {
  Text record;
  record.reserve(address.size() + 32);
  record += kind;
  record += ' ';
  record += std::to_string(address.size());
  record += ' ';
  record += address;
  const std::uint32_t crc = Crc32(record);
  record += ' ';
  AppendCheck(record, crc);
  record += '\n';
  return record;
}

struct ParsedRecord {
  char kind = 0;
  std::string_view address;
  std::size_t end = 0;  // just after its "\n"
};

// The record that starts at `at`, checksummed or of an older version;
// nullopt when the bytes there are no whole, intact record.
std::optional<ParsedRecord> ParseRecord(std::string_view text, std::size_t at) {
  const char kind = text[at];
  if (kind != kUnderWay && kind != kPublished && kind != kNotPublished) return std::nullopt;
  if (at + 1 >= text.size() || text[at + 1] != ' ') return std::nullopt;
  std::size_t p = at + 2;
  std::size_t length = 0;
  const std::size_t digits = p;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9' && p - digits < 12) {
    length = length * 10 + static_cast<std::size_t>(text[p] - '0');
    ++p;
  }
  if (p == digits || p >= text.size() || text[p] != ' ') return std::nullopt;
  ++p;
  if (length >= text.size() - p) return std::nullopt;
  const std::string_view address = text.substr(p, length);
  std::size_t q = p + length;
  if (text[q] == ' ') {
    // kind ... address, blank, eight hex digits, "\n"
    if (text.size() - q < kCheckDigits + 2 || text[q + 1 + kCheckDigits] != '\n') {
      return std::nullopt;
    }
    Text expected;
    AppendCheck(expected, Crc32(text.substr(at, q - at)));
    if (text.substr(q + 1, kCheckDigits) != expected) return std::nullopt;
    q += 1 + kCheckDigits;
  } else if (text[q] != '\n') {
    return std::nullopt;
  }
  return ParsedRecord{kind, address, q + 1};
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

bool PublishJournal::Load() {
  CloseFile();
  loaded_ = true;
  order_.clear();
  state_.clear();
  doubts_.clear();
  loadError_.clear();
  // Only a regular file is read, never waited on (a pipe or a device in its
  // place may never end).
  Bytes bytes;
  if (const int err = ReadRegularFile(fileName_, bytes); err != 0 && err != ENOENT) {
    loadError_ = FileReadErrorText(fileName_, err);
  }
  const std::string_view text = bytes;
  std::size_t at = 0;
  std::size_t end = 0;  // of the last record read
  std::size_t records = 0;
  damagedBytes_ = 0;
  damageNoted_ = false;
  while (at < text.size()) {
    const std::optional<ParsedRecord> record = ParseRecord(text, at);
    if (!record) {
      // Damaged: read on from the next line. Without one, this is a record
      // cut short by the end of a process, and the readable part ends.
      const std::size_t lineEnd = text.find('\n', at);
      if (lineEnd == std::string_view::npos) break;
      damagedBytes_ += lineEnd + 1 - at;
      at = lineEnd + 1;
      continue;
    }
    Text address(record->address);
    auto [it, fresh] = state_.try_emplace(address, record->kind);
    if (fresh) {
      order_.push_back(std::move(address));
    } else {
      it->second = record->kind;
    }
    ++records;
    at = end = record->end;
  }
  // Damage after the last record is cut away with a torn tail; it was
  // counted all the same.
  validSize_ = static_cast<off_t>(end);
  for (const auto& [address, kind] : state_) {
    if (kind == kUnderWay) doubts_.insert(address);
  }
  needsCompact_ = records != doubts_.size() || end != text.size() || damagedBytes_ != 0;
  return loadError_.empty();
}

Text PublishJournal::TakeDamageNote() {
  EnsureLoaded();
  if (damagedBytes_ == 0 || damageNoted_) return {};
  damageNoted_ = true;
  return "发布记录 " + fileName_ + " 有 " + std::to_string(damagedBytes_) +
         " 字节损坏，已跳过，其余记录照常使用；损坏处若是一篇发布结果未知的文章，"
         "它可能被再次发布，请核对网站\r\n";
}

void PublishJournal::EnsureLoaded() {
  if (!loaded_) Load();
}

bool PublishJournal::LoadedForWriting() {
  EnsureLoaded();
  if (loadError_.empty()) return true;
  lastError_ = loadError_;
  return false;
}

bool PublishJournal::Reconcile(ProgressLog& log, bool write) {
  EnsureLoaded();
  if (write && !LoadedForWriting()) return false;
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
  // A journal not read is never appended to: its torn tail is unknown.
  if (!LoadedForWriting()) return false;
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
  if (!LoadedForWriting()) return false;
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
  if (!LoadedForWriting()) return false;
  if (doubts_.empty()) return true;
  doubts_.clear();
  needsCompact_ = true;
  return Compact();
}

}  // namespace xl
