// The program's named statements. Each keeps the meaning, the columns and the
// order of values the program has always used; values travel as parameters
// and the selects are ordered by their key.
#include <initializer_list>
#include <string>
#include <utility>

#include "store/task_store.hpp"

namespace xl {
namespace {

// SQL is UTF-8 (the jzb key column is named 编号).
std::string Sql(std::u8string_view text) {
  // Copies the UTF-8 code units byte for byte into an ordinary string, so SQL naming 编号 can reach
  // SQLite as a char string.
  return std::string(text.begin(), text.end());
}

// A plain value: it is bound as text or bytes and never parsed as a number.
Statement::Param Value(std::string_view value) {
  return {Text(value), false};
}
// Moves the value out instead of copying it and leaves the field empty, so the Take statements use
// up the record they are given.
Statement::Param Take(Text& value) {
  Statement::Param param{std::move(value), false};
  value.clear();
  return param;
}
// A key parameter is parsed as a decimal integer when bound; a text that is not a number makes the
// statement fail.
Statement::Param Key(std::string_view key) {
  return {Text(key), true};
}

// "a=?,b=?" for the given columns.
std::string Assignments(std::initializer_list<const char*> columns) {
  std::string out;
  for (const char* column : columns) {
    if (!out.empty()) out += ',';
    out += column;
    out += "=?";
  }
  return out;
}

// A linear search over kTaskColumns by exact name.
const Text& TaskField(const TaskRecord& t, std::string_view column) {
  for (const TaskColumn& c : kTaskColumns) {
    if (column == c.name) return t.*c.field;
  }
  return t.id;  // not reached: every caller names a listed column
}

// The return type follows Record, so a const record yields a const reference (for Value) and a
// mutable one a mutable reference (for Take).
template <typename Record>
auto& TagField(Record& t, std::string_view column) {
  for (const TagColumn& c : kTagColumns) {
    if (column == c.name) return t.*c.field;
  }
  return t.number;  // not reached
}

Statement KeyStatement(std::u8string_view sql, std::string_view key) {
  return Statement{Sql(sql), {Key(key)}};
}

}  // namespace

Statement ListTasks() {
  return Statement{Sql(u8"SELECT * FROM jza ORDER BY id"), {}};
}

Statement TaskById(std::string_view task) {
  return KeyStatement(u8"SELECT * FROM jza WHERE id=? ORDER BY id", task);
}

Statement TagsOfTask(std::string_view task) {
  return KeyStatement(u8"SELECT * FROM jzb WHERE zjID=? ORDER BY 编号", task);
}

Statement TagByNumber(std::string_view tag) {
  return KeyStatement(u8"SELECT * FROM jzb WHERE 编号=? ORDER BY 编号", tag);
}

// Column names, placeholders and values all come from kTaskColumns in table order; id is left to
// the table's autoincrement.
Statement InsertTask(const TaskRecord& t) {
  Statement s;
  std::string columns;
  std::string marks;
  for (const TaskColumn& c : kTaskColumns) {
    if (!columns.empty()) {
      columns += ',';
      marks += ',';
    }
    columns += c.name;
    marks += '?';
    s.params.push_back(Value(t.*c.field));
  }
  s.sql = "INSERT INTO jza(" + columns + ") VALUES (" + marks + ")";
  return s;
}

// This order differs from kTaskColumns. The parameters follow this list, then the key for WHERE
// id=?, so the placeholders and values line up.
Statement UpdateTask(std::string_view task, const TaskRecord& t) {
  const std::initializer_list<const char*> columns = {
      "zjName",      "zjprefix",    "zjkeywords", "zjsuffix",    "zjposturl", "zjpost",
      "zjposta",     "zjpostb",     "zjoka",      "zjokb",       "zjtime",    "zjHTML",
      "zjUrl",       "zjUrlStart",  "zjUrlEnd",   "zjUrlb",      "zjcharset", "zjcharsetB",
      "zjkeywordsb", "zjkeywordsc", "zjheaders",  "zjloginpage", "zjabsurl",  "zjloginstop"};
  Statement s;
  s.sql = "UPDATE jza SET " + Assignments(columns) + " WHERE id=?";
  for (const char* column : columns) s.params.push_back(Value(TaskField(t, column)));
  s.params.push_back(Key(task));
  return s;
}

Statement DeleteTagsOfTask(std::string_view task) {
  return KeyStatement(u8"DELETE FROM jzb WHERE zjID=?", task);
}

Statement DeleteTask(std::string_view task) {
  return KeyStatement(u8"DELETE FROM jza WHERE id=?", task);
}

namespace {

// Param(value) for each value, in the statement's order.
template <typename Record, typename Param>
Statement InsertTagWith(std::string_view task, Record& t, Param param) {
  Statement s;
  s.sql =
      "INSERT INTO jzb(zjbStartStr,zjbEndStr,zjbkg,zjbText,zjbName,zjID,zjbtxt,zjbRUL) "
      "VALUES (?,?,?,?,?,?,?,?)";
  // Eight placeholders: seven tag values and the owning task's key.
  s.params.reserve(8);
  // Values must follow the INSERT's column order, so the task key, sixth in that order, is pushed
  // between the loop and the last two values.
  for (auto* value : {&t.zjbStartStr, &t.zjbEndStr, &t.zjbkg, &t.zjbText, &t.zjbName}) {
    s.params.push_back(param(*value));
  }
  s.params.push_back(Key(task));
  s.params.push_back(param(t.zjbtxt));
  s.params.push_back(param(t.zjbRUL));
  return s;
}

template <typename Record, typename Param>
Statement UpdateTagColumns(std::string_view tag, Record& t,
                           std::initializer_list<const char*> columns, Param param) {
  Statement s;
  // The WHERE clause names 编号, so it goes through Sql.
  s.sql = "UPDATE jzb SET " + Assignments(columns) + Sql(u8" WHERE 编号=?");
  s.params.reserve(columns.size() + 1);
  for (const char* column : columns) s.params.push_back(param(TagField(t, column)));
  s.params.push_back(Key(tag));
  return s;
}

// The tag's custom text columns, written apart from its cut settings; UpdateTag leaves them
// untouched.
constexpr std::initializer_list<const char*> kCustomTextColumns = {
    "zjbtxt1", "zjbtxt2a", "zjbtxt2b", "zjbtxt3a", "zjbtxt3b", "zjbtxt4", "zjbtxta"};

}  // namespace

Statement InsertTag(std::string_view task, const TagRecord& t) {
  return InsertTagWith(task, t, Value);
}

// Moves the tag's inserted values into the statement, leaving those fields of the record empty;
// number and zjID are not touched.
Statement TakeInsertTag(std::string_view task, TagRecord& t) {
  return InsertTagWith(task, t, Take);
}

Statement UpdateTag(std::string_view tag, const TagRecord& t) {
  return UpdateTagColumns(
      tag, t, {"zjbStartStr", "zjbEndStr", "zjbkg", "zjbText", "zjbName", "zjbtxt", "zjbRUL"},
      Value);
}

Statement UpdateCustomText(std::string_view tag, const TagRecord& t) {
  return UpdateTagColumns(tag, t, kCustomTextColumns, Value);
}

Statement TakeUpdateCustomText(std::string_view tag, TagRecord& t) {
  return UpdateTagColumns(tag, t, kCustomTextColumns, Take);
}

Statement DeleteTag(std::string_view tag) {
  return KeyStatement(u8"DELETE FROM jzb WHERE 编号=?", tag);
}

}  // namespace xl
