// PublishJournal: the publish step's own record, User/publish.journal, so that
// a run ended at any instant (kill -9, a crash, a closed terminal, a second
// Ctrl-C during a POST) neither posts an article twice nor forgets one.
//
// Before each POST the article's full address is written as under way; as
// the POST goes out, how far it got; after the reply, its outcome. Each is
// written to the file (write(2), not a buffer of ours) before the step it
// describes, so it survives the process; they are not flushed to the disk
// itself (no fsync per article): after a power failure the last records may
// be lost.
//
// At the next start the journal is reconciled with 日志.log: an article the
// journal saw published but the log lacks gets its published line; an
// article left under way is in doubt and is not posted again until released
// (`xinglan-cli doubts --retry`) or marked published (`doubts --done`). Once
// the log holds every published line, the journal is compacted to the
// doubts alone, so it stays small.
//
// Records (this version writes only the first form):
//   kind "@" time ["," sent "," total] " " length " " address " " crc "\n"
// kind: "U" under way (waiting to be sent), "S" being sent, "T" sent whole
// (no answer yet), "D" in doubt after sent of total bytes went out, "P"
// published, "F" not published (the next run tries again); time: unix
// seconds of the record (a compacted doubt keeps the time it was begun);
// address: the full address with "\" written "\\" and a line break "\n", so
// no record holds a bare line break; length: its bytes as written; crc: the
// CRC-32 of everything before the blank in front of it, eight lower-case hex
// digits. Earlier versions wrote "U"/"P"/"F" " " length " " address [" " crc]
// "\n" with the address as it is; those are read as well, but a record
// without a checksum only in a file that holds no checksummed record (a file
// of the oldest version), and such a file is rewritten in this form before
// anything is appended to it.
//
// A record cut short at the end of the file (what a write torn by the end of
// a process leaves: the start of a record, without a line break) is ignored
// and cut away before the next write. Damage (a disk fault, a hand edit:
// bytes that are no intact record) never hides an intact record after it:
// reading resumes at the next place where a whole record checks out,
// wherever it starts, so every doubt written after the damage is still a
// doubt. The damaged bytes are counted and reported once (TakeDamageNote),
// and are gone after the next compaction; a record whose own bytes were
// damaged cannot be read, which is what the note warns about.
//
// Every public call is thread-safe (one internal mutex): the runner writes
// Sending/Sent/Doubt from the threads that send the POSTs. One writer per
// run directory (the run-directory lock).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/progress_log.hpp"
#include "text/text.hpp"

namespace xl {

class PublishJournal {
 public:
  // Unix seconds now; tests give a fixed clock.
  using Clock = std::int64_t (*)();
  static std::int64_t SystemClock();

  // fileName: GBK name of the journal file.
  explicit PublishJournal(Text fileName, Clock clock = &SystemClock);
  ~PublishJournal();
  PublishJournal(const PublishJournal&) = delete;
  PublishJournal& operator=(const PublishJournal&) = delete;

  // Reads the journal (missing file: empty). Done by the first call that
  // needs it when not called before. False when the file is there but
  // cannot be read (no permission; a directory, a pipe or a device in its
  // place, refused without waiting on it): the reason is in LoadError(),
  // the doubts are unknown, and until a Load succeeds nothing is written
  // (Begin and the other records, Reconcile with write, Compact,
  // ReleaseDoubts and MarkPublished fail with that reason), so no article
  // in doubt is posted again and no record is lost.
  bool Load();
  Text LoadError() const;
  // Brings log up to the journal (published lines it lacks are appended)
  // and works out the doubts. With write, also saves the log and compacts
  // the journal; false on a failure (reason in LastError()), with the
  // journal left whole. Without write nothing is written (a dry run).
  bool Reconcile(ProgressLog& log, bool write);

  // The articles in doubt, in the order they were begun: those an earlier
  // process left under way, and those of this one given up with Doubt.
  std::vector<Text> Doubts();
  bool InDoubt(const Text& fullAddress);

  struct DoubtEntry {
    Text address;
    std::int64_t time = 0;  // unix seconds of the Begin; 0 = unknown (old record)
    enum class Stage { kWaiting, kSending, kPartlySent, kSent } stage = Stage::kWaiting;
    std::int64_t bytesSent = -1, bytesToSend = -1;  // known for kPartlySent / kSent via Doubt
  };
  // Doubts() with when each was begun and how far its POST got.
  std::vector<DoubtEntry> DoubtEntries();

  // Each record below is on file when the call returns true; false (reason
  // in LastError()) when it could not be written.
  // The article is under way, waiting to be sent: written before its POST,
  // which must not go out when this fails.
  bool Begin(const Text& fullAddress);
  // The request is about to be written to its connection.
  bool Sending(const Text& fullAddress);
  // Every byte of the request was written; no answer yet.
  bool Sent(const Text& fullAddress);
  // No answer was recorded after (part of) the request went out: the
  // article stays in doubt (from now on, in this process too), with how
  // much went (bytesSent of bytesToSend; -1 when unknown).
  bool Doubt(const Text& fullAddress, std::int64_t bytesSent, std::int64_t bytesToSend);
  // The article's outcome, written before its progress lines: published, or
  // not published, not in doubt (the next run tries again).
  bool Finish(const Text& fullAddress, bool published);

  // Rewrites the journal with the articles not finished alone. Only when
  // the log on disk holds the published line of every article the journal
  // saw published.
  bool Compact();
  // Forgets every doubt (the next run posts those articles again).
  bool ReleaseDoubts();
  // Releases only these doubts (the next run posts them again). False with
  // LastError() naming an address that is not in doubt; nothing changed then.
  bool ReleaseDoubts(const std::vector<Text>& fullAddresses);
  // Records these doubts as published without posting: their published
  // lines go into log (saved) and the journal says published. False with
  // LastError() naming an address not in doubt (nothing changed), or the
  // reason the log or the journal could not be written.
  bool MarkPublished(const std::vector<Text>& fullAddresses, ProgressLog& log);

  // Once per damaged file read: a progress line ("\r\n"-ended) telling the
  // user that damaged bytes were skipped; "" when there were none, or when
  // it was given before.
  Text TakeDamageNote();

  const Text& FileName() const { return fileName_; }
  Text LastError() const;

 private:
  struct State {
    char kind = 0;          // of the last record of the address
    std::int64_t time = 0;  // of its Begin (or first record since its last outcome)
    std::int64_t sent = -1, total = -1;
  };

  bool LoadLocked();
  void EnsureLoaded();
  // False, with LastError() set, when the journal did not load.
  bool LoadedForWriting();
  bool Write(char kind, const Text& address, std::int64_t sent = -1, std::int64_t total = -1);
  bool OpenForAppend();
  // Rewrites the file with one record for each address whose state keep()
  // accepts; the states of the others are dropped.
  template <typename Keep>
  bool Rewrite(Keep keep);
  bool CompactLocked();
  void Apply(char kind, const Text& address, std::int64_t time, std::int64_t sent,
             std::int64_t total);
  bool CheckInDoubt(const std::vector<Text>& fullAddresses);
  // One record of kind for each address, in a single append.
  bool WriteOutcomes(const std::vector<Text>& fullAddresses, char kind);
  void CloseFile();

  mutable std::mutex mutex_;
  Text fileName_;
  std::filesystem::path path_;
  Clock clock_;
  bool loaded_ = false;
  // Last state of each address seen in the file, in first-seen order.
  std::vector<Text> order_;
  std::unordered_map<Text, State> state_;
  std::unordered_set<Text> doubts_;
  off_t validSize_ = 0;           // bytes up to the end of the last complete record
  std::size_t damagedBytes_ = 0;  // skipped by the last Load
  bool damageNoted_ = false;      // TakeDamageNote gave the note of this Load
  bool needsCompact_ = false;     // the file holds more than the articles not finished
  bool oldForm_ = false;          // the file holds records without a checksum
  int fd_ = -1;
  Text loadError_;
  Text lastError_;
};

// For people: how far the POST of a doubt got, e.g. "已发送 N / M 字节，未收到回应".
Text DoubtStageText(const PublishJournal::DoubtEntry& entry);

// "采集页面地址： " + fullAddress + "采集并发布成功\r\n".
Text PublishedLogLine(std::string_view fullAddress);

}  // namespace xl
