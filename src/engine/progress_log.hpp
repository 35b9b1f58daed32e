// ProgressLog: the run history (the progress text), its published-address
// index and its copy on disk, 日志.log, kept in step.
//
// The text only grows by Append, except when the user edits it (Replace).
// Save appends just the new bytes when only appends happened since the last
// write, and otherwise rewrites the file atomically, so history is never lost.
// IsPublished answers from an index of the published lines instead of
// scanning the whole history.
#pragma once

#include <unordered_set>

#include "text/text.hpp"

namespace xl {

class ProgressLog {
 public:
  // fileName: GBK name of the log file (bare "日志.log" resolves against the
  // current directory).
  explicit ProgressLog(Text fileName);

  // Reads the whole file as the text (missing file: empty text).
  void Load();
  void Append(std::string_view line);
  // The user edited the text: take it whole; the next Save rewrites the file.
  void Replace(Text text);
  const Text& WholeText() const { return text_; }

  // True when "采集页面地址： " + fullAddress + "采集并发布成功" stands in the text.
  bool IsPublished(std::string_view fullAddress) const;

  // Writes the file to match the text; false (and no message) on failure.
  bool Save();

 private:
  void IndexFrom(std::size_t offset);
  Text fileName_;
  Text text_;
  std::size_t savedSize_ = 0;   // bytes of text_ already in the file
  bool needsRewrite_ = true;
  std::unordered_set<Text> published_;
};

}  // namespace xl
