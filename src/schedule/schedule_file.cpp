/*
 * Turns a schedule into the text of its file and back, and loads and saves that file. A failed
 * save becomes a reason worded for the window's messages. ParseSchedule and ScheduleFileText undo
 * each other for every line that splits at "|" into exactly two pieces.
 */
#include "schedule/schedule_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl {
namespace {

// Why a write failed, in the words of the window's messages.
Text WriteFailureReason(int error) {
  // Several error codes share one message. Any other code falls to the default, which adds the
  // number and the C library's own text for it.
  switch (error) {
    case EACCES:
    case EPERM:
      return "没有写入权限";
    case EROFS:
      return "文件系统只读";
    case ENOSPC:
    case EDQUOT:
      return "磁盘空间不足";
    case ENOENT:
    case ENOTDIR:
      return "目录不存在";
    case EISDIR:
      return "同名的目录已存在";
    case EIO:
      return "读写错误";
    default:
      // strerror's text is ASCII in the C locale the programs run in.
      return Join({"系统错误 ", IntegerToText(error), " (", std::strerror(error), ")"});
  }
}

}  // namespace

Text TimeTextOf(std::string_view hours, std::string_view minutes) {
  return Join({hours, "时", minutes, "分"});
}

Schedule ParseSchedule(std::string_view fileText) {
  Schedule schedule;
  // A line holding "|" twice splits into three pieces and is dropped, as is a line holding no "|".
  for (const std::string_view line : Split(fileText, "\r\n")) {
    const TextList pieces = Split(line, "|");
    if (pieces.size() != 2) continue;
    schedule.push_back({Text(pieces[0]), Text(pieces[1])});
  }
  return schedule;
}

Text ScheduleFileText(const Schedule& schedule) {
  Text text;
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    // The separator goes only between entries, so the text ends without a line break and an empty
    // schedule gives an empty text.
    if (i > 0) text += "\r\n";
    text += schedule[i].taskId;
    text += '|';
    text += schedule[i].timeText;
  }
  return text;
}

Schedule LoadSchedule(std::string_view fileName) {
  return ParseSchedule(BytesToText(ReadWholeFile(fileName)));
}

std::optional<Text> SaveSchedule(std::string_view fileName, const Schedule& schedule) {
  const Text text = ScheduleFileText(schedule);
  // errno is cleared first, so that a failed write that sets no code can be told apart from one
  // that does.
  errno = 0;
  if (WriteWholeFile(fileName, {text})) return std::nullopt;
  const int error = errno;
  if (error != 0) return WriteFailureReason(error);
  std::error_code ec;
  // With no error code, a directory standing at the file name is still reported as EISDIR would
  // be; anything else gets the general message.
  if (std::filesystem::is_directory(OsPath(fileName), ec)) return WriteFailureReason(EISDIR);
  return Text("无法写入文件");
}

}  // namespace xl
