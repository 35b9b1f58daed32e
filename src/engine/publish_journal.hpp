// PublishJournal: the publish step's own record, User/publish.journal, so that
// a run ended at any instant (kill -9, a crash, a closed terminal, a second
// Ctrl-C during a POST) neither posts an article twice nor forgets one.
//
// Before each POST the article's full address is written as under way; after
// the reply, its outcome. Both are written to the file (write(2), not a
// buffer of ours) before the POST goes out and before the progress line, so
// they survive the process; they are not flushed to the disk itself
// (no fsync per article): after a power failure the last records may be lost.
//
// At the next start the journal is reconciled with 日志.log: an article the
// journal saw published but the log lacks gets its published line; an
// article left under way is in doubt and is not posted again until released
// (`xinglan-cli doubts --retry`). Once the log holds every published line,
// the journal is compacted to the doubts alone, so it stays small.
//
// Records: kind ("U" under way, "P" published, "F" not published), a blank,
// the address length in bytes, a blank, the address bytes, a blank, the
// CRC-32 of everything before that blank as eight lower-case hex digits,
// "\n". Records of older versions, without the blank and the checksum, are
// read as well. A record cut short at the end of the file (no "\n" after it)
// is ignored and cut away before the next write.
//
// Damage (a record that does not parse or whose checksum is wrong: a disk
// fault, a hand edit) never hides the records after it: reading goes on
// after the next "\n", so every doubt written after the damage is still a
// doubt. The damaged bytes are counted and reported once (DamageNote), and
// are gone after the next compaction; a record whose own bytes were damaged
// cannot be read, which is what the note warns about. An address holding
// "\n" could put something that reads as a record right after such a line;
// a checksummed one must also carry its checksum.
//
// Single-threaded; one writer per run directory (the run-directory lock).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/progress_log.hpp"
#include "text/text.hpp"

namespace xl {

class PublishJournal {
 public:
  // fileName: GBK name of the journal file.
  explicit PublishJournal(Text fileName);
  ~PublishJournal();
  PublishJournal(const PublishJournal&) = delete;
  PublishJournal& operator=(const PublishJournal&) = delete;

  // Reads the journal (missing file: empty). Done by the first call that
  // needs it when not called before. False when the file is there but
  // cannot be read (no permission; a directory, a pipe or a device in its
  // place, refused without waiting on it): the reason is in LoadError(),
  // the doubts are unknown, and until a Load succeeds nothing is written
  // (Begin, Reconcile with write, Compact and ReleaseDoubts fail with that
  // reason), so no article in doubt is posted again and no record is lost.
  bool Load();
  const Text& LoadError() const { return loadError_; }
  // Brings log up to the journal (published lines it lacks are appended)
  // and works out the doubts. With write, also saves the log and compacts
  // the journal; false on a failure (reason in LastError()), with the
  // journal left whole. Without write nothing is written (a dry run).
  bool Reconcile(ProgressLog& log, bool write);

  // The articles in doubt, in the order they were begun.
  std::vector<Text> Doubts();
  bool InDoubt(const Text& fullAddress);

  // The article is under way: written before its POST. False (reason in
  // LastError()) when it could not be: the POST must then not go out.
  bool Begin(const Text& fullAddress);
  // The article's outcome, written before its progress lines.
  bool Finish(const Text& fullAddress, bool published);

  // Rewrites the journal with the doubts alone. Only when the log on disk
  // holds the published line of every article the journal saw published.
  bool Compact();
  // Forgets every doubt (the next run posts those articles again).
  bool ReleaseDoubts();

  // Once per damaged file read: a progress line ("\r\n"-ended) telling the
  // user that damaged bytes were skipped; "" when there were none, or when
  // it was given before.
  Text TakeDamageNote();

  const Text& FileName() const { return fileName_; }
  const Text& LastError() const { return lastError_; }

 private:
  void EnsureLoaded();
  // False, with LastError() set, when the journal did not load.
  bool LoadedForWriting();
  bool Write(char kind, const Text& address);
  void CloseFile();

  Text fileName_;
  std::filesystem::path path_;
  bool loaded_ = false;
  // Last state of each address seen in the file, in first-seen order.
  std::vector<Text> order_;
  std::unordered_map<Text, char> state_;
  std::unordered_set<Text> doubts_;
  off_t validSize_ = 0;           // bytes up to the end of the last complete record
  std::size_t damagedBytes_ = 0;  // skipped by the last Load
  bool damageNoted_ = false;      // TakeDamageNote gave the note of this Load
  bool needsCompact_ = false;     // the file holds more than the doubts
  int fd_ = -1;
  Text loadError_;
  Text lastError_;
};

// "采集页面地址： " + fullAddress + "采集并发布成功\r\n".
Text PublishedLogLine(std::string_view fullAddress);

}  // namespace xl
