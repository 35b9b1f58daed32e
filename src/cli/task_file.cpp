#include "task_file.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/request_headers.hpp"
#include "engine/text_work.hpp"
#include "store/line_fields.hpp"
#include "terminal.hpp"
#include "text/encoding.hpp"
#include "web/address.hpp"

namespace xl::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string ExportValue(const Text& value, const std::string& where,
                        std::vector<std::string>* warnings) {
  bool valid = true;
  std::string utf8 = GbkForDisplay(value, &valid);
  if (!valid && warnings) {
    warnings->push_back(where + U8(u8" 含有不是 GBK 的字节，已写为 U+FFFD"));
  }
  return utf8;
}

// columns: kTaskColumns or kTagColumns, in the order the file lists the keys.
template <typename Record, typename Columns>
Json ExportRecord(const Record& record, const Columns& columns, const std::string& where,
                  std::vector<std::string>* warnings) {
  Json object = Json::object();
  for (const auto& [name, member] : columns) {
    object[name] = ExportValue(record.*member, where + "." + name, warnings);
  }
  return object;
}

// One string value of the file as GBK text; false with a message otherwise.
// The parsed value is emptied once converted, so a long one is not held twice.
bool ImportValue(Json& value, const std::string& where, Text* out, std::string* error,
                 TextConverter& converter) {
  if (!value.is_string()) {
    *error = where + U8(u8" 不是字符串");
    return false;
  }
  auto& utf8 = value.get_ref<std::string&>();
  if (utf8.find('\0') != std::string::npos) {
    *error = where + U8(u8" 含有零字符");
    return false;
  }
  Text gbk = converter.Utf8ToGbkText(utf8);
  if (gbk.empty() && !utf8.empty()) {
    *error = where + U8(u8" 无法转换为 GBK 文本");
    return false;
  }
  *out = std::move(gbk);
  std::string().swap(utf8);
  return true;
}

// A key the file format does not have is refused rather than dropped: a
// misspelt column would otherwise import as empty text without a word.
template <typename Columns>
bool KnownKeys(const Json& object, const Columns& columns, const std::string& where,
               std::string* error) {
  for (const auto& item : object.items()) {
    bool known = false;
    for (const auto& column : columns) known = known || item.key() == column.name;
    if (!known) {
      *error = U8(u8"未知的键：") + (where.empty() ? "" : where + ".") + item.key();
      return false;
    }
  }
  return true;
}

// Who holds a switch, for its message: the task, or a tag by its name (as
// far as read) and its place in the file.
std::string SwitchOwner(const TaskRecord&, const std::string&) {
  return U8(u8"任务");
}
std::string SwitchOwner(const TagRecord& tag, const std::string& where) {
  if (tag.zjbName.empty()) return U8(u8"标签 ") + where + " ";
  return U8(u8"标签“") + GbkForDisplay(tag.zjbName) + U8(u8"”（") + where + U8(u8"）");
}

// A switch's value as the file holds it (UTF-8): "真", "假", or "" from a
// file of an older version.
bool SwitchValueKnown(const std::string& utf8) {
  return utf8.empty() || utf8 == U8(u8"真") || utf8 == U8(u8"假");
}

template <std::size_t N>
bool IsSwitch(const char* const (&switches)[N], std::string_view name) {
  for (const char* key : switches) {
    if (name == key) return true;
  }
  return false;
}

template <typename Record, typename Columns, std::size_t N>
bool ImportRecord(Json& object, const Columns& columns, const char* const (&switches)[N],
                  const std::string& where, Record* record, std::string* error,
                  TextConverter& converter) {
  if (!object.is_object()) {
    *error = where + U8(u8" 不是对象");
    return false;
  }
  if (!KnownKeys(object, columns, where, error)) return false;
  for (const auto& [name, member] : columns) {
    auto it = object.find(name);
    if (it == object.end()) continue;  // a missing key is empty text
    if (it->is_string() && IsSwitch(switches, name) &&
        !SwitchValueKnown(it->template get_ref<const std::string&>())) {
      // Shown as JSON writes it, so a blank or a line break is seen; a long
      // one only by its length.
      const std::size_t bytes = it->template get_ref<const std::string&>().size();
      *error = SwitchOwner(*record, where) + U8(u8"的 ") + name +
               U8(u8" 只能是 \"真\" 或 \"假\"（文件里是 ") +
               (bytes <= 64 ? it->dump() : std::to_string(bytes) + U8(u8" 字节长的文本")) +
               U8(u8"）");
      return false;
    }
    if (!ImportValue(*it, where + "." + name, &(record->*member), error, converter)) return false;
  }
  return true;
}

struct RootKey {
  const char* name;
};
constexpr RootKey kRootKeys[] = {{"format"}, {"version"}, {"task"}, {"tagType"}, {"tags"}};

// True when no array or object in the text lies deeper than `most`. Counted
// on the bytes before parsing, as the parser recurses once per level.
bool NestingWithin(std::string_view json, int most) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > most) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Parses the text, keeping track of where it is, to refuse what the parser
// itself would let pass: a key given twice in one object (the last would win
// silently) and more tags or values than an import may hold. Once refused,
// nothing more is kept, so the parse costs no memory after that.
class CheckedParse {
 public:
  Json Parse(std::string_view json, std::string* error) {
    Json root = Json::parse(
        json, [this](int, Event event, Json& parsed) { return Seen(event, parsed); }, false);
    if (!error_.empty()) {
      *error = error_;
      return Json(Json::value_t::discarded);
    }
    return root;
  }

 private:
  struct Level {
    bool array = false;
    std::size_t elements = 0;  // an array's elements begun so far
    std::string key;           // an object's key being read
    std::unordered_set<std::string> keys;
  };
  using Event = Json::parse_event_t;

  bool Seen(Event event, const Json& parsed) {
    if (!error_.empty()) return false;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        if (!BeginValue()) return false;
        if (IsTag()) ++tags_;
        if (tags_ > kTaskFileMostTags) {
          return Refuse(U8(u8"标签太多（最多 ") + std::to_string(kTaskFileMostTags) +
                        U8(u8" 个）"));
        }
        levels_.push_back(Level{event == Event::array_start, 0, {}, {}});
        return true;
      case Event::key: {
        Level& level = levels_.back();
        level.key = parsed.get<std::string>();
        if (!level.keys.insert(level.key).second) return Refuse(U8(u8"重复的键：") + Path());
        return true;
      }
      case Event::value:
        return BeginValue();
      case Event::object_end:
      case Event::array_end:
        if (!levels_.empty()) levels_.pop_back();
        return true;
    }
    return true;
  }

  // A tag: an object right inside the root's "tags" array.
  bool IsTag() const { return levels_.size() == 2 && levels_[0].key == "tags" && levels_[1].array; }

  bool BeginValue() {
    if (!levels_.empty() && levels_.back().array) ++levels_.back().elements;
    // Each tag holds one value a column, and the task and the root a few.
    if (++values_ >
        (kTaskFileMostTags + 2) * (std::size(kTagColumns) + 2) + std::size(kTaskColumns)) {
      return Refuse(U8(u8"任务文件的值太多（最多 ") + std::to_string(kTaskFileMostTags) +
                    U8(u8" 个标签）"));
    }
    return true;
  }

  // Where the key being read stands, as "tags[1].zjbName".
  std::string Path() const {
    std::string path;
    for (const Level& level : levels_) {
      if (level.array) {
        path += "[" + std::to_string(level.elements - 1) + "]";
      } else {
        if (!path.empty()) path += '.';
        path += level.key;
      }
    }
    return path;
  }

  bool Refuse(std::string message) {
    error_ = std::move(message);
    return false;
  }

  std::vector<Level> levels_;
  std::size_t tags_ = 0;
  std::size_t values_ = 0;
  std::string error_;
};

std::optional<TaskFile> FromParsed(Json& root, std::string* error,
                                   std::vector<std::string>* warnings);

// The password of the address's user part as written ("" for "user:@host");
// none without a user part or without a ":" in it.
std::optional<Text> AddressPassword(std::string_view address) {
  const AddressParts parts = PartsOfAddress(address);
  if (!parts.hasUserInfo) return std::nullopt;
  // ":" (0x3A) is never the trail byte of a GBK character.
  const std::size_t colon = parts.userInfo.find(':');
  if (colon == Text::npos) return std::nullopt;
  return parts.userInfo.substr(colon + 1);
}

// A password, or its mask, in a field: the bytes from start to end are the
// address (a whole line) or the login-data value that holds it.
struct Secret {
  std::size_t start, end;
  std::string detail;  // UTF-8: the line number, or the login-data key as written
  Text masked;         // what takes the bytes' place once masked
};

// The addresses of text (one, or one a line: a "\r" before "\n" is no part of
// a line) that hold a password (masked false) or the mask (masked true).
std::vector<Secret> AddressSecrets(std::string_view text, bool lines, bool masked) {
  std::vector<Secret> found;
  std::size_t start = 0;
  for (int number = 1;; ++number) {
    const std::size_t feed = lines ? text.find('\n', start) : std::string_view::npos;
    std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    if (feed != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    const std::optional<Text> password = AddressPassword(text.substr(start, end - start));
    if (password &&
        (masked ? *password == kPasswordMask : !password->empty() && *password != kPasswordMask)) {
      const std::string_view address = text.substr(start, end - start);
      found.push_back({start, end, std::to_string(number), MaskedAddress(address)});
    }
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return found;
}

// A key of the login data that names a password: percent-decoded, it holds
// one of the words, ASCII letters in either case.
bool IsPasswordKey(std::string_view key) {
  const Text decoded = PercentDecode(key);
  for (const char* word : {"pwd", "pass", "passwd", "password", "密码"}) {
    if (Find(decoded, word, 1, true) != kNotFound) return true;
  }
  // A back end in UTF-8 may have it written in UTF-8 (a self-synchronising
  // form, so a plain byte search is exact).
  return decoded.find(U8(u8"密码")) != Text::npos;
}

// Where the login-page placeholder that starts at `at` ends (just after its
// "]"), or `at` when none starts there: START ends at the first "|" and END
// at the next "]", as the run reads them.
std::size_t PlaceholderEnd(std::string_view text, std::size_t at) {
  const std::string_view mark = kLoginPageMark;
  if (text.substr(at, mark.size()) != mark) return at;
  const int bar = Find(text, "|", static_cast<int>(at + mark.size()) + 1);
  if (bar == kNotFound) return at;
  const int close = Find(text, "]", bar + 1);
  return close == kNotFound ? at : static_cast<std::size_t>(close);
}

// The values of the login data's password keys that hold a password (masked
// false: not empty, not the mask, not a login-page placeholder) or the mask
// (masked true). Pairs end at "&" and at line breaks outside placeholders
// (their markers may hold them); the walk goes by GBK characters.
std::vector<Secret> LoginSecrets(std::string_view data, bool masked) {
  std::vector<Secret> found;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= data.size();) {
    if (i < data.size()) {
      if (const std::size_t end = PlaceholderEnd(data, i); end != i) {
        i = end;
        continue;
      }
      const char c = data[i];
      if (c != '&' && c != '\r' && c != '\n') {
        i += static_cast<unsigned char>(c) >= 0x80 && i + 1 < data.size() ? 2 : 1;
        continue;
      }
    }
    const std::string_view pair = data.substr(start, i - start);
    const std::size_t equals = pair.find('=');  // "=" is no trail byte
    if (equals != std::string_view::npos && IsPasswordKey(pair.substr(0, equals))) {
      const std::string_view value = pair.substr(equals + 1);
      const bool placeholder = !value.empty() && PlaceholderEnd(value, 0) == value.size();
      if (masked ? value == kPasswordMask
                 : !value.empty() && value != kPasswordMask && !placeholder) {
        found.push_back(
            {start + equals + 1, i, GbkForDisplay(pair.substr(0, equals)), kPasswordMask});
      }
    }
    start = ++i;
  }
  return found;
}

// "zjUrl（第 2、5 行）", "zjpostb（pwd、密码）", "tags[0].zjbRUL（标签“标题”）".
std::string Place(const std::string& field, const std::vector<std::string>& details,
                  bool lineNumbers) {
  if (details.empty()) return field;
  std::string place = field + (lineNumbers ? U8(u8"（第 ") : U8(u8"（"));
  for (std::size_t i = 0; i < details.size(); ++i) {
    place += (i == 0 ? "" : U8(u8"、")) + details[i];
  }
  return place + (lineNumbers ? U8(u8" 行）") : U8(u8"）"));
}

std::string JoinPlaces(const std::vector<std::string>& places) {
  std::string joined;
  for (const std::string& place : places) joined += (joined.empty() ? "" : U8(u8"、")) + place;
  return joined;
}

// Every field of the file that may hold a password, in file order, with its
// secrets: found(text, secrets, place) for each field that has some, where
// text is the field's Text (const when file is), secrets as above (masked:
// the masks instead) and place the field named as the user reads it.
template <typename File, typename Found>
void ForEachSecret(File& file, bool masked, Found found) {
  struct AddressField {
    const char* name;
    Text TaskRecord::*field;
    bool lines;
  };
  static constexpr AddressField kAddressFields[] = {
      {"zjUrl", &TaskRecord::zjUrl, true},        {"zjUrlb", &TaskRecord::zjUrlb, false},
      {"zjprefix", &TaskRecord::zjprefix, false}, {"zjposturl", &TaskRecord::zjposturl, false},
      {"zjposta", &TaskRecord::zjposta, false},
  };
  for (const AddressField& field : kAddressFields) {
    auto& text = file.task.*field.field;
    if (auto secrets = AddressSecrets(text, field.lines, masked); !secrets.empty()) {
      std::vector<std::string> lines;
      if (field.lines) {
        for (const Secret& secret : secrets) lines.push_back(secret.detail);
      }
      found(text, secrets, Place(field.name, lines, true));
    }
    if (std::string_view(field.name) == "zjposta") {
      // The login data, after the login address as in the file.
      if (auto secrets = LoginSecrets(file.task.zjpostb, masked); !secrets.empty()) {
        std::vector<std::string> keys;
        for (const Secret& secret : secrets) keys.push_back(secret.detail);
        found(file.task.zjpostb, secrets, Place("zjpostb", keys, false));
      }
    }
  }
  for (std::size_t i = 0; i < file.tags.size(); ++i) {
    auto& tag = file.tags[i];
    if (auto secrets = AddressSecrets(tag.zjbRUL, false, masked); !secrets.empty()) {
      std::vector<std::string> name;
      if (!tag.zjbName.empty()) {
        name.push_back(U8(u8"标签“") + GbkForDisplay(tag.zjbName) + U8(u8"”"));
      }
      found(tag.zjbRUL, secrets, Place("tags[" + std::to_string(i) + "].zjbRUL", name, false));
    }
  }
}

}  // namespace

std::vector<std::string> MaskPasswords(TaskFile& file) {
  std::vector<std::string> places;
  ForEachSecret(file, false,
                [&](Text& text, const std::vector<Secret>& secrets, std::string place) {
                  // From the last up, so the places before stay where they are.
                  for (auto it = secrets.rbegin(); it != secrets.rend(); ++it) {
                    text.replace(it->start, it->end - it->start, it->masked);
                  }
                  places.push_back(std::move(place));
                });
  return places;
}

std::vector<std::string> MaskedPasswordPlaces(const TaskFile& file) {
  std::vector<std::string> places;
  ForEachSecret(file, true, [&](const Text&, const std::vector<Secret>&, std::string place) {
    places.push_back(std::move(place));
  });
  return places;
}

std::string TaskFileToJson(const TaskFile& file, std::vector<std::string>* warnings) {
  Json root = Json::object();
  root["format"] = kTaskFileFormat;
  root["version"] = kTaskFileVersion;
  root["task"] = ExportRecord(file.task, kTaskColumns, "task", warnings);
  root["tagType"] = ExportValue(file.tagType, "tagType", warnings);
  Json tags = Json::array();
  for (std::size_t i = 0; i < file.tags.size(); ++i) {
    tags.push_back(
        ExportRecord(file.tags[i], kTagColumns, "tags[" + std::to_string(i) + "]", warnings));
  }
  root["tags"] = std::move(tags);
  return root.dump(2) + "\n";
}

namespace {

Json ParseTaskFile(std::string_view json, std::string* error) {
  if (!NestingWithin(json, kTaskFileMostNesting)) {
    *error = U8(u8"任务文件的数组或对象嵌套过深（最多 ") + std::to_string(kTaskFileMostNesting) +
             U8(u8" 层）");
    return Json(Json::value_t::discarded);
  }
  Json root = CheckedParse().Parse(json, error);
  if (root.is_discarded() && error->empty()) {
    *error = U8(u8"不是有效的 JSON 文件（或不是 UTF-8 编码）");
  }
  return root;
}

// A field that goes into a line-based file may hold no control character:
// a line break there would write lines or keys of its own.
bool NoControlCharacters(const TaskFile& file, std::string* error) {
  std::string field;
  if (const std::string_view column = LineFieldWithControlCharacter(file.task); !column.empty()) {
    field = "task." + std::string(column);
  } else if (HasControlCharacter(file.tagType)) {
    field = "tagType";
  }
  if (field.empty()) return true;
  *error = field + U8(u8" 含有控制字符（如换行），不能写入按行保存的文件（cif.ini、日志.log）");
  return false;
}

}  // namespace

std::optional<TaskFile> TaskFileFromJson(std::string_view json, std::string* error,
                                         std::vector<std::string>* warnings) {
  Json root = ParseTaskFile(json, error);
  if (root.is_discarded()) return std::nullopt;
  return FromParsed(root, error, warnings);
}

std::optional<TaskFile> TaskFileFromJson(std::string&& json, std::string* error,
                                         std::vector<std::string>* warnings) {
  Json root = ParseTaskFile(json, error);
  std::string().swap(json);
  if (root.is_discarded()) return std::nullopt;
  return FromParsed(root, error, warnings);
}

namespace {

// The parsed file's values, converted; each tag's parsed form is let go once
// converted, so the file is never held twice over.
std::optional<TaskFile> FromParsed(Json& root, std::string* error,
                                   std::vector<std::string>* warnings) {
  if (!root.is_object()) {
    *error = U8(u8"任务文件的顶层必须是对象");
    return std::nullopt;
  }
  if (!KnownKeys(root, kRootKeys, "", error)) return std::nullopt;
  auto format = root.find("format");
  if (format == root.end() || !format->is_string() ||
      format->get_ref<const std::string&>() != kTaskFileFormat) {
    *error = U8(u8"不是星澜任务文件：format 必须是 \"xinglan-task\"");
    return std::nullopt;
  }
  auto version = root.find("version");
  if (version == root.end() || !version->is_number_integer() ||
      version->get<long long>() != kTaskFileVersion) {
    *error = U8(u8"不支持的任务文件版本：只能导入 version 1");
    return std::nullopt;
  }

  TaskFile file;
  TextConverter converter;
  auto task = root.find("task");
  if (task == root.end()) {
    *error = U8(u8"缺少 task 对象");
    return std::nullopt;
  }
  if (!ImportRecord(*task, kTaskColumns, kTaskSwitchKeys, "task", &file.task, error, converter)) {
    return std::nullopt;
  }
  if (file.task.zjName.empty()) {
    *error = U8(u8"task.zjName（任务名称）缺少或为空");
    return std::nullopt;
  }
  if (const Text problem = HeaderLinesProblem(file.task.zjheaders); !problem.empty()) {
    *error = "task.zjheaders: " + GbkForDisplay(problem);
    return std::nullopt;
  }
  if (IsBlankName(file.task.zjName)) {
    *error = U8(u8"task.zjName（任务名称）只有空白：任务名称不能留空");
    return std::nullopt;
  }

  if (auto tagType = root.find("tagType"); tagType != root.end()) {
    if (!ImportValue(*tagType, "tagType", &file.tagType, error, converter)) return std::nullopt;
  }

  if (auto tags = root.find("tags"); tags != root.end()) {
    if (!tags->is_array()) {
      *error = U8(u8"tags 不是数组");
      return std::nullopt;
    }
    for (std::size_t i = 0; i < tags->size(); ++i) {
      TagRecord tag;
      if (!ImportRecord((*tags)[i], kTagColumns, kTagSwitchKeys, "tags[" + std::to_string(i) + "]",
                        &tag, error, converter)) {
        return std::nullopt;
      }
      file.tags.push_back(std::move(tag));
      (*tags)[i] = Json();
    }
  }
  if (!NoControlCharacters(file, error)) return std::nullopt;
  // Older tasks may hold such names, so they are taken, with a word.
  if (warnings) {
    std::vector<Text> names;
    for (const TagRecord& tag : file.tags) names.push_back(tag.zjbName);
    for (const Text& name : SharedTagNames(names)) {
      warnings->push_back(U8(u8"警告：") + GbkForDisplay(SharedTagNameWarning(name)));
    }
    if (const std::vector<std::string> places = MaskedPasswordPlaces(file); !places.empty()) {
      warnings->push_back(
          U8(u8"注意：任务文件里的密码导出时已隐去（***），导入后需要重新填写密码：") +
          JoinPlaces(places));
    }
  }
  return file;
}

}  // namespace

}  // namespace xl::cli
