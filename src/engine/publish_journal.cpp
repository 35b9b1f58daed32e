#include "engine/publish_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

#include "engine/record_file.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl {

namespace {

constexpr char kUnderWay = 'U';
constexpr char kSending = 'S';
constexpr char kSent = 'T';
constexpr char kDoubt = 'D';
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
// A record of this version: the kind, then this, then its time.
constexpr char kTimeMark = '@';

bool IsKind(char c) {
  return c == kUnderWay || c == kSending || c == kSent || c == kDoubt || c == kPublished ||
         c == kNotPublished;
}

// Under way in some stage: its outcome is not known.
bool Unfinished(char kind) {
  return kind == kUnderWay || kind == kSending || kind == kSent || kind == kDoubt;
}

void AppendCheck(Text& out, std::uint32_t crc) {
  constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(crc >> shift) & 0xF];
}

// "\" as "\\", a line break as "\n": no record holds a bare line break, so
// damage to one record can never make it reach into the next.
Text Escape(std::string_view address) {
  Text out;
  out.reserve(address.size() + 8);
  for (const char c : address) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool Unescape(std::string_view escaped, Text& out) {
  out.clear();
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '\n') return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == escaped.size()) return false;
    if (escaped[i] == '\\') {
      out += '\\';
    } else if (escaped[i] == 'n') {
      out += '\n';
    } else {
      return false;
    }
  }
  return true;
}

Text Record(char kind, std::int64_t time, std::string_view address, std::int64_t sent,
            std::int64_t total) {
  const Text escaped = Escape(address);
  Text record;
  record.reserve(escaped.size() + 48);
  record += kind;
  record += kTimeMark;
  record += std::to_string(time < 0 ? 0 : time);
  if (kind == kDoubt) {
    record += ',' + std::to_string(sent < 0 ? -1 : sent);
    record += ',' + std::to_string(total < 0 ? -1 : total);
  }
  record += ' ';
  record += std::to_string(escaped.size());
  record += ' ';
  record += escaped;
  const std::uint32_t crc = Crc32(record);
  record += ' ';
  AppendCheck(record, crc);
  record += '\n';
  return record;
}

// What the bytes at a place are: a whole intact record, the start of one
// that the end of the text cut short, or none.
enum class Parse { kOk, kShort, kBad };

struct ParsedRecord {
  char kind = 0;
  Text address;
  std::int64_t time = 0;
  std::int64_t sent = -1, total = -1;
  bool checked = false;  // carries a checksum
  std::size_t end = 0;   // just after its "\n"
};

// A decimal number at p (a leading "-" when signed), moving p past it.
Parse ReadNumber(std::string_view text, std::size_t& p, bool allowMinus, std::size_t maxDigits,
                 std::int64_t& value) {
  bool negative = false;
  if (allowMinus && p < text.size() && text[p] == '-') {
    negative = true;
    ++p;
  }
  const std::size_t first = p;
  value = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    if (p - first == maxDigits) return Parse::kBad;
    value = value * 10 + (text[p] - '0');
    ++p;
  }
  if (p == text.size()) return Parse::kShort;
  if (p == first) return Parse::kBad;
  if (negative) value = -value;
  return Parse::kOk;
}

// The blank, the checksum of text[at, q) and the "\n" at q.
Parse ReadCheck(std::string_view text, std::size_t at, std::size_t q, std::size_t& end) {
  if (q == text.size()) return Parse::kShort;
  if (text[q] != ' ') return Parse::kBad;
  ++q;
  std::size_t p = q;
  for (; p < text.size() && p - q < kCheckDigits; ++p) {
    const char c = text[p];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return Parse::kBad;
  }
  if (p - q < kCheckDigits) return Parse::kShort;
  Text expected;
  AppendCheck(expected, Crc32(text.substr(at, q - 1 - at)));
  if (text.substr(q, kCheckDigits) != expected) return Parse::kBad;
  if (p == text.size()) return Parse::kShort;
  if (text[p] != '\n') return Parse::kBad;
  end = p + 1;
  return Parse::kOk;
}

// A record of this version at `at` (text[at + 1] is the time mark).
Parse ParseCurrent(std::string_view text, std::size_t at, ParsedRecord& out) {
  out.kind = text[at];
  std::size_t p = at + 2;
  if (Parse r = ReadNumber(text, p, false, 18, out.time); r != Parse::kOk) return r;
  out.sent = out.total = -1;
  if (out.kind == kDoubt) {
    for (std::int64_t* field : {&out.sent, &out.total}) {
      if (text[p] != ',') return Parse::kBad;
      ++p;
      if (Parse r = ReadNumber(text, p, true, 18, *field); r != Parse::kOk) return r;
    }
  }
  if (text[p] != ' ') return Parse::kBad;
  ++p;
  std::int64_t length = 0;
  if (Parse r = ReadNumber(text, p, false, 12, length); r != Parse::kOk) return r;
  if (text[p] != ' ') return Parse::kBad;
  ++p;
  const std::size_t available = text.size() - p;
  const std::string_view escaped =
      text.substr(p, std::min(available, static_cast<std::size_t>(length)));
  // No record holds a bare line break: one here is the end of a line, so
  // these bytes are no record whatever follows.
  if (escaped.find('\n') != std::string_view::npos) return Parse::kBad;
  if (static_cast<std::size_t>(length) > available) return Parse::kShort;
  if (!Unescape(escaped, out.address)) return Parse::kBad;
  out.checked = true;
  return ReadCheck(text, at, p + escaped.size(), out.end);
}

// A record of an earlier version: kind, blank, length, blank, the address as
// it is, then a blank and the checksum or (the oldest) the "\n" at once.
Parse ParseEarlier(std::string_view text, std::size_t at, bool allowUnchecked, ParsedRecord& out) {
  out.kind = text[at];
  if (out.kind != kUnderWay && out.kind != kPublished && out.kind != kNotPublished) {
    return Parse::kBad;
  }
  if (text[at + 1] != ' ') return Parse::kBad;
  std::size_t p = at + 2;
  std::int64_t length = 0;
  if (Parse r = ReadNumber(text, p, false, 12, length); r != Parse::kOk) return r;
  if (text[p] != ' ') return Parse::kBad;
  ++p;
  // The address may hold anything, a line break too.
  if (static_cast<std::size_t>(length) >= text.size() - p) return Parse::kShort;
  out.address.assign(text.substr(p, length));
  out.time = 0;
  out.sent = out.total = -1;
  const std::size_t q = p + length;
  if (text[q] == '\n') {
    if (!allowUnchecked) return Parse::kBad;
    out.checked = false;
    out.end = q + 1;
    return Parse::kOk;
  }
  out.checked = true;
  return ReadCheck(text, at, q, out.end);
}

Parse ParseRecord(std::string_view text, std::size_t at, bool allowUnchecked, ParsedRecord& out) {
  if (!IsKind(text[at])) return Parse::kBad;
  if (at + 1 == text.size()) return Parse::kShort;
  if (text[at + 1] == kTimeMark) return ParseCurrent(text, at, out);
  return ParseEarlier(text, at, allowUnchecked, out);
}

struct Scan {
  std::vector<ParsedRecord> records;
  std::size_t end = 0;      // of the last record read
  std::size_t damaged = 0;  // bytes skipped that were no record
};

// Every intact record of the text, in order. Where the bytes are no record,
// reading resumes at the next place where a whole record checks out (not
// at the next line end, which damage may have taken away or put in). What
// follows the last record is a record cut short when it reads as the start
// of one and holds no line break (a write cut short never wrote the line
// end of its record; a record of ours holds no other); otherwise it is
// damage too, such as a last record whose time mark became a blank and
// whose time now reads as the length of an address running past the end.
Scan ScanRecords(std::string_view text, bool allowUnchecked) {
  Scan scan;
  std::size_t at = 0;
  ParsedRecord record;
  while (at < text.size()) {
    const Parse first = ParseRecord(text, at, allowUnchecked, record);
    if (first == Parse::kOk) {
      at = scan.end = record.end;
      scan.records.push_back(std::move(record));
      continue;
    }
    std::size_t next = at + 1;
    for (; next < text.size(); ++next) {
      if (IsKind(text[next]) && ParseRecord(text, next, allowUnchecked, record) == Parse::kOk) {
        break;
      }
    }
    if (next == text.size()) {
      const bool cutShort = first == Parse::kShort && text.find('\n', at) == std::string_view::npos;
      if (!cutShort) scan.damaged += text.size() - at;
      break;
    }
    scan.damaged += next - at;
    at = next;
  }
  return scan;
}

}  // namespace

Text PublishedLogLine(std::string_view fullAddress) {
  Text line = "采集页面地址： ";
  line += fullAddress;
  line += "采集并发布成功\r\n";
  return line;
}

Text DoubtStageText(const PublishJournal::DoubtEntry& entry) {
  using Stage = PublishJournal::DoubtEntry::Stage;
  switch (entry.stage) {
    case Stage::kWaiting:
      if (entry.time == 0) return "旧版记录，不知道发布请求是否已经发出";
      return "尚未发送（等待发送时中断），网站没有收到";
    case Stage::kSending:
      return "开始发送后中断，发送了多少不明";
    case Stage::kPartlySent:
      if (entry.bytesToSend < 0) {
        return "已发送 " + std::to_string(entry.bytesSent) + " 字节（共多少不明），未收到回应";
      }
      return "已发送 " + std::to_string(entry.bytesSent) + " / " +
             std::to_string(entry.bytesToSend) + " 字节，未收到回应";
    case Stage::kSent:
      if (entry.bytesToSend < 0) return "已全部发送，未收到回应";
      return "已全部发送（" + std::to_string(entry.bytesToSend) + " 字节），未收到回应";
  }
  return {};
}

std::int64_t PublishJournal::SystemClock() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

PublishJournal::PublishJournal(Text fileName, Clock clock)
    : fileName_(std::move(fileName)), path_(OsPath(fileName_)), clock_(clock) {}

PublishJournal::~PublishJournal() {
  CloseFile();
}

void PublishJournal::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Text PublishJournal::LoadError() const {
  std::lock_guard lock(mutex_);
  return loadError_;
}

Text PublishJournal::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

bool PublishJournal::Load() {
  std::lock_guard lock(mutex_);
  return LoadLocked();
}

void PublishJournal::Apply(char kind, const Text& address, std::int64_t time, std::int64_t sent,
                           std::int64_t total) {
  auto [it, fresh] = state_.try_emplace(address);
  if (fresh) order_.push_back(address);
  State& state = it->second;
  // A stage keeps the time of the Begin before it; a stage without one (a
  // compacted doubt) carries that time itself.
  if (kind == kUnderWay || !Unfinished(state.kind)) state.time = time;
  state.kind = kind;
  state.sent = kind == kDoubt ? sent : -1;
  state.total = kind == kDoubt ? total : -1;
}

bool PublishJournal::LoadLocked() {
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
  // Records without a checksum count only in a file of the oldest version:
  // elsewhere they are what damage made of checksummed ones.
  Scan scan = ScanRecords(text, false);
  oldForm_ = false;
  if (scan.records.empty() && !text.empty()) {
    Scan unchecked = ScanRecords(text, true);
    if (!unchecked.records.empty()) {
      scan = std::move(unchecked);
      oldForm_ = true;
    }
  }
  for (const ParsedRecord& record : scan.records) {
    Apply(record.kind, record.address, record.time, record.sent, record.total);
  }
  damagedBytes_ = scan.damaged;
  damageNoted_ = false;
  // Damage and a record cut short after the last record are cut away with
  // the next write; the damage was counted all the same.
  validSize_ = static_cast<off_t>(scan.end);
  for (const auto& [address, state] : state_) {
    if (Unfinished(state.kind)) doubts_.insert(address);
  }
  needsCompact_ = scan.records.size() != doubts_.size() || scan.end != text.size() ||
                  damagedBytes_ != 0 || oldForm_;
  return loadError_.empty();
}

Text PublishJournal::TakeDamageNote() {
  std::lock_guard lock(mutex_);
  EnsureLoaded();
  if (damagedBytes_ == 0 || damageNoted_) return {};
  damageNoted_ = true;
  return "发布记录 " + fileName_ + " 有 " + std::to_string(damagedBytes_) +
         " 字节损坏，已跳过，其余记录照常使用；损坏处若是一篇发布结果未知的文章，"
         "它可能被再次发布，请核对网站\r\n";
}

void PublishJournal::EnsureLoaded() {
  if (!loaded_) LoadLocked();
}

bool PublishJournal::LoadedForWriting() {
  EnsureLoaded();
  if (loadError_.empty()) return true;
  lastError_ = loadError_;
  return false;
}

bool PublishJournal::Reconcile(ProgressLog& log, bool write) {
  std::lock_guard lock(mutex_);
  EnsureLoaded();
  if (write && !LoadedForWriting()) return false;
  bool appended = false;
  for (const Text& address : order_) {
    State& state = state_[address];
    if (state.kind == kPublished && !log.IsPublished(address)) {
      log.Append(PublishedLogLine(address));
      appended = true;
    }
    // Published after all (the log says so): no longer in doubt.
    if (Unfinished(state.kind) && log.IsPublished(address)) {
      state.kind = kPublished;
      doubts_.erase(address);
      needsCompact_ = true;
    }
  }
  if (!write) return true;
  if (appended && !log.Save()) {
    lastError_ = log.LastError();
    return false;
  }
  return CompactLocked();
}

std::vector<Text> PublishJournal::Doubts() {
  std::lock_guard lock(mutex_);
  EnsureLoaded();
  std::vector<Text> doubts;
  for (const Text& address : order_) {
    if (doubts_.count(address) != 0) doubts.push_back(address);
  }
  return doubts;
}

std::vector<PublishJournal::DoubtEntry> PublishJournal::DoubtEntries() {
  std::lock_guard lock(mutex_);
  EnsureLoaded();
  std::vector<DoubtEntry> entries;
  for (const Text& address : order_) {
    if (doubts_.count(address) == 0) continue;
    const State& state = state_.at(address);
    DoubtEntry entry;
    entry.address = address;
    entry.time = state.time;
    switch (state.kind) {
      case kSending:
        entry.stage = DoubtEntry::Stage::kSending;
        break;
      case kSent:
        entry.stage = DoubtEntry::Stage::kSent;
        break;
      case kDoubt:
        entry.bytesSent = state.sent;
        entry.bytesToSend = state.total;
        if (state.sent < 0) {
          entry.stage = DoubtEntry::Stage::kSending;
        } else if (state.total >= 0 && state.sent >= state.total) {
          entry.stage = DoubtEntry::Stage::kSent;
        } else {
          entry.stage = DoubtEntry::Stage::kPartlySent;
        }
        break;
      default:
        entry.stage = DoubtEntry::Stage::kWaiting;
        break;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool PublishJournal::InDoubt(const Text& fullAddress) {
  std::lock_guard lock(mutex_);
  EnsureLoaded();
  return !doubts_.empty() && doubts_.count(fullAddress) != 0;
}

bool PublishJournal::OpenForAppend() {
  if (fd_ >= 0) return true;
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
  // A record cut short by the end of an earlier process, or damage after
  // the last record, is cut away, so the new ones do not sit behind it.
  if (st.st_size != validSize_ && ::ftruncate(fd_, validSize_) != 0) {
    lastError_ = FileErrorText(fileName_, errno);
    CloseFile();
    return false;
  }
  return true;
}

bool PublishJournal::Write(char kind, const Text& address, std::int64_t sent, std::int64_t total) {
  // A journal not read is never appended to: its torn tail is unknown.
  if (!LoadedForWriting()) return false;
  // Records without a checksum are not read beside checksummed ones: the
  // oldest form is rewritten before the first new record.
  if (oldForm_ && !Rewrite([](const State&) { return true; })) return false;
  if (!OpenForAppend()) return false;
  const std::int64_t now = clock_();
  const Text record = Record(kind, now, address, sent, total);
  const int err = AppendRecord(fd_, validSize_, record);
  if (err != 0) {
    lastError_ = FileErrorText(fileName_, err);
    return false;
  }
  validSize_ += static_cast<off_t>(record.size());
  needsCompact_ = true;
  Apply(kind, address, now, sent, total);
  if (kind == kDoubt) {
    doubts_.insert(address);
  } else if (kind == kPublished || kind == kNotPublished) {
    doubts_.erase(address);
  }
  return true;
}

bool PublishJournal::Begin(const Text& fullAddress) {
  std::lock_guard lock(mutex_);
  return Write(kUnderWay, fullAddress);
}

bool PublishJournal::Sending(const Text& fullAddress) {
  std::lock_guard lock(mutex_);
  return Write(kSending, fullAddress);
}

bool PublishJournal::Sent(const Text& fullAddress) {
  std::lock_guard lock(mutex_);
  return Write(kSent, fullAddress);
}

bool PublishJournal::Doubt(const Text& fullAddress, std::int64_t bytesSent,
                           std::int64_t bytesToSend) {
  std::lock_guard lock(mutex_);
  return Write(kDoubt, fullAddress, bytesSent, bytesToSend);
}

bool PublishJournal::Finish(const Text& fullAddress, bool published) {
  std::lock_guard lock(mutex_);
  return Write(published ? kPublished : kNotPublished, fullAddress);
}

template <typename Keep>
bool PublishJournal::Rewrite(Keep keep) {
  Text kept;
  std::vector<Text> order;
  std::unordered_map<Text, State> state;
  for (const Text& address : order_) {
    const State& s = state_.at(address);
    if (!keep(s)) continue;
    kept += Record(s.kind, s.time, address, s.sent, s.total);
    order.push_back(address);
    state.emplace(address, s);
  }
  CloseFile();
  const int err = path_.empty() ? ENOENT : ReplaceWholeFile(path_, {kept}, kPrivate);
  if (err != 0) {
    // The file is as it was, and so is what we know of it.
    lastError_ = FileErrorText(fileName_, err);
    return false;
  }
  order_ = std::move(order);
  state_ = std::move(state);
  validSize_ = static_cast<off_t>(kept.size());
  oldForm_ = false;
  return true;
}

bool PublishJournal::Compact() {
  std::lock_guard lock(mutex_);
  return CompactLocked();
}

bool PublishJournal::CompactLocked() {
  if (!LoadedForWriting()) return false;
  if (!needsCompact_) return true;
  if (!Rewrite([](const State& s) { return Unfinished(s.kind); })) return false;
  needsCompact_ = false;
  return true;
}

bool PublishJournal::ReleaseDoubts() {
  std::lock_guard lock(mutex_);
  if (!LoadedForWriting()) return false;
  if (doubts_.empty()) return true;
  for (const Text& address : doubts_) state_.at(address).kind = kNotPublished;
  doubts_.clear();
  needsCompact_ = true;
  return CompactLocked();
}

bool PublishJournal::CheckInDoubt(const std::vector<Text>& fullAddresses) {
  for (const Text& address : fullAddresses) {
    if (doubts_.count(address) == 0) {
      lastError_ = "这篇文章不在发布结果未知的文章中：" + address;
      return false;
    }
  }
  return true;
}

// The outcomes go in one append, which is whole or not there at all.
bool PublishJournal::ReleaseDoubts(const std::vector<Text>& fullAddresses) {
  std::lock_guard lock(mutex_);
  if (!LoadedForWriting() || !CheckInDoubt(fullAddresses)) return false;
  return WriteOutcomes(fullAddresses, kNotPublished);
}

bool PublishJournal::MarkPublished(const std::vector<Text>& fullAddresses, ProgressLog& log) {
  std::lock_guard lock(mutex_);
  if (!LoadedForWriting() || !CheckInDoubt(fullAddresses)) return false;
  // The log first: should the journal then fail, the next start finds the
  // published lines and takes these articles as published all the same.
  bool appended = false;
  for (const Text& address : fullAddresses) {
    if (!log.IsPublished(address)) {
      log.Append(PublishedLogLine(address));
      appended = true;
    }
  }
  if (appended && !log.Save()) {
    lastError_ = log.LastError();
    return false;
  }
  return WriteOutcomes(fullAddresses, kPublished);
}

bool PublishJournal::WriteOutcomes(const std::vector<Text>& fullAddresses, char kind) {
  if (fullAddresses.empty()) return true;
  if (oldForm_ && !Rewrite([](const State&) { return true; })) return false;
  if (!OpenForAppend()) return false;
  const std::int64_t now = clock_();
  Text records;
  for (const Text& address : fullAddresses) records += Record(kind, now, address, -1, -1);
  const int err = AppendRecord(fd_, validSize_, records);
  if (err != 0) {
    lastError_ = FileErrorText(fileName_, err);
    return false;
  }
  validSize_ += static_cast<off_t>(records.size());
  needsCompact_ = true;
  for (const Text& address : fullAddresses) {
    Apply(kind, address, now, -1, -1);
    doubts_.erase(address);
  }
  return true;
}

}  // namespace xl
