// Writing the run's records (日志.log, the publish journal, the run-directory
// lock): every failure comes back as a reason the user can read, and no
// failed write leaves part of a record behind.
//
// Reasons are GBK text: the file's name, "：" and what the system said, in
// Chinese for the usual causes (disk full, read-only, no permission, a
// directory in the file's place), otherwise the system's own words.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "text/text.hpp"

namespace xl {

// What errno err means, for a message ("磁盘已满" ...), when writing.
Text OsErrorText(int err);
// fileName + "：" + OsErrorText(err).
Text FileErrorText(std::string_view fileName, int err);
// The same for a failed read: no permission there means the file cannot be
// read ("无法读取"), not that it cannot be written.
Text FileReadErrorText(std::string_view fileName, int err);

// Appends bytes at the end of the open file fd (opened with O_APPEND), which
// held sizeBefore bytes. On a short or failed write the file is cut back to
// sizeBefore, so it never ends in part of a line or of a character. Returns
// 0 or the errno of the failure.
// Empty when fileName is a regular file or missing; otherwise why it cannot
// serve as one (a directory, a pipe or a device in its place). Never opens
// it, so never waits on it.
Text NotRegularFileReason(std::string_view fileName);

int AppendRecord(int fd, off_t sizeBefore, std::string_view bytes);

}  // namespace xl
