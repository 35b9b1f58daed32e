// The task file: one task with its tags and its tag-type setting as UTF-8
// JSON, so users can share and version their collection rules.
//
//   {"format":"xinglan-task","version":1,
//    "task":{"zjName":"..", ... the task columns of kTaskColumns ...},
//    "tagType":"全部",
//    "tags":[{"zjbName":"..", ... the 14 tag columns ...}]}
//
// Every value is a string; multi-line values keep their "\r\n".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/records.hpp"

namespace xl::cli {

inline constexpr const char* kTaskFileFormat = "xinglan-task";
inline constexpr int kTaskFileVersion = 1;
// The format nests three levels (file, tags, tag); a file nesting deeper than
// this is refused before it is parsed.
inline constexpr int kTaskFileMostNesting = 8;
// Larger files are refused before they are read whole, and a file may hold at
// most this many tags (and values), so an import's memory stays bounded.
inline constexpr std::size_t kTaskFileMostBytes = 64u << 20;
inline constexpr std::size_t kTaskFileMostTags = 10000;

struct TaskFile {
  TaskRecord task;              // id unused
  Text tagType;                 // GBK, as in cif.ini
  std::vector<TagRecord> tags;  // number and zjID unused
};

// The JSON text (UTF-8, keys in the documented order). A value holding bytes
// that are not GBK is written with U+FFFD in their place and named in
// `warnings` (UTF-8 messages).
std::string TaskFileToJson(const TaskFile& file, std::vector<std::string>* warnings);

// The switches: "真" on, "假" off. A file of an older version may hold ""
// (or no key at all), which reads as off; any other value is refused.
inline constexpr const char* kTaskSwitchKeys[] = {"zjloginpage", "zjabsurl", "zjloginstop"};
inline constexpr const char* kTagSwitchKeys[] = {"zjbtxt"};

// Reads and converts a whole file before anything is written anywhere. A
// missing key reads as empty text. A switch holding anything but "真", "假"
// or "" (" 真", "1", "true"), malformed JSON, nesting deeper than
// kTaskFileMostNesting, a wrong format or version, a key the format does not
// have, a key given twice in one object, more than kTaskFileMostTags tags, a
// missing task name or one of blanks only, header lines the run would refuse,
// a value that is not a string or cannot be held as text, a control character
// in a field that goes into a line-based file (tagType into cif.ini;
// task.zjUrl apart from its line breaks, task.zjprefix and task.zjsuffix into
// 日志.log): nothing, with a UTF-8 message in `error`. A file without the newer
// keys (zjheaders, zjloginpage, zjabsurl, zjloginstop) imports with them
// empty: no extra header lines, no login page first, relative links kept as
// they are, publishing after a failed login. Tags sharing a name are taken,
// each such name told in `warnings` (UTF-8 messages; may be null), and so
// are passwords an export masked (MaskedPasswordPlaces), which the user must
// fill in again.
std::optional<TaskFile> TaskFileFromJson(std::string_view json, std::string* error,
                                         std::vector<std::string>* warnings = nullptr);
// The same, giving up the text's memory once it is parsed.
std::optional<TaskFile> TaskFileFromJson(std::string&& json, std::string* error,
                                         std::vector<std::string>* warnings = nullptr);

// Passwords in a task file. An address password ("http://user:PASSWORD@host/")
// may stand in zjposturl, zjposta, zjprefix, zjUrlb, each line of zjUrl and
// each tag's zjbRUL; the login data zjpostb ("a=1&b=2", CR LF lines allowed)
// holds one under every key that, percent-decoded and ignoring case, contains
// "pwd", "pass", "passwd", "password" or "密码" (GBK or UTF-8 bytes).
inline constexpr const char* kPasswordMask = "***";

// Puts kPasswordMask in place of each password of the file: an address
// becomes "http://user:***@host/"; a login-data value becomes "***" unless it
// is empty, already the mask, or a login-page placeholder "[登陆页:START|END]"
// (no secret: the run cuts it from the login page). Gives the places masked
// (UTF-8, as MaskedPasswordPlaces names them), none when nothing was masked.
std::vector<std::string> MaskPasswords(TaskFile& file);

// The places of the file whose password is the mask, so must be filled in
// again (UTF-8): "zjposturl", "zjUrl（第 2 行）", "zjpostb（pwd、密码）",
// "tags[0].zjbRUL（标签“标题”）".
std::vector<std::string> MaskedPasswordPlaces(const TaskFile& file);

}  // namespace xl::cli
