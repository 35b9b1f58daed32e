#include "task_file.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "engine/engine.hpp"
#include "terminal.hpp"
#include "text/encoding.hpp"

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
bool ImportValue(const Json& value, const std::string& where, Text* out, std::string* error,
                 TextConverter& converter) {
  if (!value.is_string()) {
    *error = where + U8(u8" 不是字符串");
    return false;
  }
  const auto& utf8 = value.get_ref<const std::string&>();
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

template <typename Record, typename Columns>
bool ImportRecord(const Json& object, const Columns& columns, const std::string& where,
                  Record* record, std::string* error, TextConverter& converter) {
  if (!object.is_object()) {
    *error = where + U8(u8" 不是对象");
    return false;
  }
  if (!KnownKeys(object, columns, where, error)) return false;
  for (const auto& [name, member] : columns) {
    auto it = object.find(name);
    if (it == object.end()) continue;  // a missing key is empty text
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

}  // namespace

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

std::optional<TaskFile> TaskFileFromJson(std::string_view json, std::string* error,
                                         std::vector<std::string>* warnings) {
  if (!NestingWithin(json, kTaskFileMostNesting)) {
    *error = U8(u8"任务文件的数组或对象嵌套过深（最多 ") + std::to_string(kTaskFileMostNesting) +
             U8(u8" 层）");
    return std::nullopt;
  }
  Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded()) {
    *error = U8(u8"不是有效的 JSON 文件（或不是 UTF-8 编码）");
    return std::nullopt;
  }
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
  if (!ImportRecord(*task, kTaskColumns, "task", &file.task, error, converter)) return std::nullopt;
  if (file.task.zjName.empty()) {
    *error = U8(u8"task.zjName（任务名称）缺少或为空");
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
      if (!ImportRecord((*tags)[i], kTagColumns, "tags[" + std::to_string(i) + "]", &tag, error,
                        converter)) {
        return std::nullopt;
      }
      file.tags.push_back(std::move(tag));
    }
  }
  // Older tasks may hold such names, so they are taken, with a word.
  if (warnings) {
    std::vector<Text> names;
    for (const TagRecord& tag : file.tags) names.push_back(tag.zjbName);
    for (const Text& name : SharedTagNames(names)) {
      warnings->push_back(U8(u8"警告：") + GbkForDisplay(SharedTagNameWarning(name)));
    }
  }
  return file;
}

}  // namespace xl::cli
