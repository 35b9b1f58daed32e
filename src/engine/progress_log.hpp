// ProgressLog: the run history (the progress text), its published-address
// index and its copy on disk, 日志.log, kept in step.
//
// The text only grows by Append, except when the user edits it (Edit,
// Replace) or it is loaded again (Load). The text is the file's bytes as they are, zero
// bytes included, so nothing after a stray zero byte is ever dropped. Save appends just the new
// bytes when only appends happened since the last write and the file still has the size it was left
// with; otherwise it rewrites the file atomically (WriteWholeFile), so history is never lost and a
// 100 MB history costs no 100 MB write per article.
//
// Between saves the file stays open for appends (one writer per run
// directory: the run-directory lock), so a save after an article is one
// stat and one write. The open file takes the append only while the name
// still leads to it and it has the size it was left with: a file deleted,
// renamed away, replaced or changed in size behind our back is rewritten
// whole, as is the file after an edit.
//
// IsPublished answers "does '采集页面地址： ' + address + '采集并发布成功'
// stand in the text?" from an index instead of scanning the whole history:
// every occurrence of the published-line head is indexed with the text up to
// the first published-line tail after it. Addresses the index cannot answer
// exactly (very long ones, ones holding the tail text, invalid GBK) fall back
// to a search of the whole text.
//
// Single-threaded; Load may run on another thread while nothing else touches
// the log.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "text/text.hpp"

namespace xl {

class ProgressLog {
 public:
  // fileName: GBK name of the log file (bare "日志.log" resolves against the
  // current directory).
  explicit ProgressLog(Text fileName);
  ~ProgressLog();
  ProgressLog(const ProgressLog&) = delete;
  ProgressLog& operator=(const ProgressLog&) = delete;

  // Reads the whole file as the text (missing file: empty text). False when
  // the file is there but cannot be read (reason in LoadError()): the text is
  // then empty, and runs must not start, or they would post again what the
  // unread history says was published. The file is read straight into the
  // text, so a long history is never held twice. cancel (may be null) is
  // looked at between steps: once set, Load gives up soon, as a failure
  // (LoadError() "cancelled") with an empty text.
  bool Load(const std::atomic<bool>* cancel = nullptr);
  const Text& LoadError() const { return loadError_; }
  // Appends to the text (normally one complete line ending in "\r\n").
  void Append(std::string_view line);
  // The user edited the text: take it whole; the next Save rewrites the file.
  void Replace(Text text);
  // The user edited the text in place: eraseCount bytes at pos give way to
  // insert (pos and pos + eraseCount at character starts, so no GBK
  // character is split; both are clamped to the text). The published index
  // is rebuilt before it is next used; the next Save rewrites the file.
  void Edit(std::size_t pos, std::size_t eraseCount, std::string_view insert);
  const Text& WholeText() const { return text_; }
  const Text& FileName() const { return fileName_; }

  // True when "采集页面地址： " + fullAddress + "采集并发布成功" stands in the text.
  bool IsPublished(std::string_view fullAddress) const;

  // Writes the file to match the text; false on failure, with the reason in
  // LastError() (file name and cause). Never after a failed Load: the file
  // holds a history the text lacks. A failed save leaves the file as the
  // last good save left it, never ending in part of a line.
  bool Save();
  const Text& LastError() const { return lastError_; }

 private:
  struct OpenHead {
    std::size_t addressStart;  // just after the head text
    std::size_t tailFrom;      // where the search for the tail goes on
  };
  void ResetIndex() const;
  // Indexes what text grew by since the last call (text: the whole text or
  // a prefix of it that is longer than at the last call).
  void IndexNewText(std::string_view text) const;
  void EnsureIndex() const;
  void AddPublished(std::size_t hash, std::size_t addressStart) const;
  // The indexed address that starts at addressStart.
  std::string_view AddressAt(std::size_t addressStart) const;
  bool Saved();
  // The open file, when it may take the next append; otherwise -1 (it is
  // closed, and opened again when the file on disk is the one last saved).
  int AppendFile();
  void CloseFile();

  Text fileName_;
  std::filesystem::path path_;  // fileName_ as the system names it
  Text text_;
  std::uint64_t savedSize_ = 0;  // bytes of text_ already in the file
  bool needsRewrite_ = true;
  int fd_ = -1;  // the file, open for appends; holds savedSize_ bytes
  dev_t fdDevice_ = 0;
  ino_t fdInode_ = 0;
  Text lastError_;
  Text loadError_;
  // The published index, kept in step lazily (hence mutable): stale after an
  // Edit until the next IsPublished or Append.
  // Positions in text_ of the indexed addresses, placed by the address's
  // hash with open addressing (4 bytes a slot, at most 3/4 full), so the
  // index of a long history costs a few megabytes. ~0: a free slot. A
  // published line beyond 4 GB sets beyondIndex_: from then on every
  // answer comes from a search of the whole text.
  mutable std::vector<std::uint32_t> published_;
  mutable std::size_t publishedCount_ = 0;
  mutable bool beyondIndex_ = false;
  mutable std::vector<OpenHead> open_;    // heads whose tail has not appeared yet
  mutable std::size_t headScanFrom_ = 0;  // heads starting before this are known
  mutable bool indexStale_ = false;
};

}  // namespace xl
