// TaskStore: the one connection to the task database (User/MDB.mdb, an SQLite
// 3 file) and the one shared result set.
//
// Statements keep the meaning and the order of values of the program's named
// statements, but values are bound as parameters, so quotes, backslashes and
// long texts arrive exactly. Texts are stored as UTF-8; a value that is not
// valid GBK is stored as a BLOB of its bytes and reads back exactly.
// A statement whose key is empty or not a decimal number fails: Execute gives
// false, Query leaves an empty, closed result.
//
// Single-threaded: all calls come from one thread.
#pragma once

#include <memory>
#include <vector>

#include "store/records.hpp"
#include "text/text.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace xl {

// A statement with its bound values. Build them with the named functions below.
struct Statement {
  struct Param {
    Text value;
    bool key = false;  // a key must be a decimal number and is bound as an integer
  };
  std::string sql;            // UTF-8 SQL with one ? per parameter
  std::vector<Param> params;  // in the order of the placeholders
};

Statement ListTasks();
Statement TaskById(std::string_view task);
Statement TagsOfTask(std::string_view task);
Statement TagByNumber(std::string_view tag);
Statement InsertTask(const TaskRecord& t);  // the 20 columns, id ignored
Statement UpdateTask(std::string_view task, const TaskRecord& t);
Statement DeleteTagsOfTask(std::string_view task);
Statement DeleteTask(std::string_view task);
// zjbStartStr, zjbEndStr, zjbkg, zjbText, zjbName, task, zjbtxt, zjbRUL
Statement InsertTag(std::string_view task, const TagRecord& t);
// zjbStartStr, zjbEndStr, zjbkg, zjbText, zjbName, zjbtxt, zjbRUL
Statement UpdateTag(std::string_view tag, const TagRecord& t);
// zjbtxt1, zjbtxt2a, zjbtxt2b, zjbtxt3a, zjbtxt3b, zjbtxt4, zjbtxta
Statement UpdateCustomText(std::string_view tag, const TagRecord& t);
Statement DeleteTag(std::string_view tag);

class TaskStore {
 public:
  TaskStore();
  ~TaskStore();
  TaskStore(const TaskStore&) = delete;
  TaskStore& operator=(const TaskStore&) = delete;

  // Never creates the file: a missing or non-SQLite file gives false.
  // path is a GBK file name. The password is accepted for callers' sake.
  bool Open(std::string_view path, std::string_view password = "");
  bool IsOpen() const;

  // Insert, update or delete; true when it ran without error (also when no
  // row matched). A failed statement leaves the database unchanged.
  bool Execute(const Statement& statement);
  // Opens the shared result set; rows in ascending key order. Closes the
  // previous one. A failure leaves an empty, closed result.
  void Query(const Statement& statement);
  void MoveFirst();
  bool AtEnd() const;
  // Column names match without regard to ASCII case; "" past the end, when
  // closed, or for a missing column. Integers read as decimal text.
  Text Read(std::string_view column) const;
  void MoveNext();
  void Close();

  // Convenience readers over Query/Read for the run and the windows: the
  // current row as a record.
  TaskRecord ReadTask() const;
  TagRecord ReadTag() const;
  // All rows of a query at once, closing the result set.
  std::vector<TaskRecord> QueryTasks(const Statement& statement);
  std::vector<TagRecord> QueryTags(const Statement& statement);

  // Key of the last inserted row as decimal text ("" when not open).
  Text LastInsertId() const;

 private:
  void CloseDatabase();

  sqlite3* db_ = nullptr;
  // The shared result set, read whole by Query: column names and values as
  // GBK. Closed and empty alike have no rows.
  std::vector<Text> columns_;
  std::vector<std::vector<Text>> rows_;
  std::size_t cursor_ = 0;
};

// Installation step: creates an empty database with the two tables (and the
// folders above it). False, and nothing written, when the file exists already
// or cannot be created. path is a GBK file name.
bool CreateTaskDatabase(std::string_view path);

// cif.ini: section "配置", key task id + "标签类型". A missing file or key
// reads as ""; the first write creates the file.
Text ReadTagType(std::string_view iniFile, std::string_view task);
bool WriteTagType(std::string_view iniFile, std::string_view task, std::string_view value);

}  // namespace xl
