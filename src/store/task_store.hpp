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

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/records.hpp"
#include "text/encoding.hpp"
#include "text/file_watch.hpp"
#include "text/ini.hpp"
#include "text/text.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace xl {

using StatementCache = std::unordered_map<std::string, sqlite3_stmt*>;

// How long a statement waits for a lock another connection or program holds
// on the database (an editor's write, a tool holding BEGIN EXCLUSIVE) before
// it fails with SQLite's "database is locked".
inline constexpr std::chrono::milliseconds kDatabaseLockWait{5000};

// A statement with its bound values. Build them with the named functions below.
struct Statement {
  struct Param {
    Text value;
    bool key = false;  // a key must be a decimal number and is bound as an integer
  };
  std::string sql;            // UTF-8 SQL with one ? per parameter
  std::vector<Param> params;  // in the order of the placeholders
};

// The text is a key the statements accept (decimal digits, optional sign,
// in the 64-bit range): a statement with any other key fails without asking
// the database, which is no failure of the database.
bool IsKeyText(std::string_view text);

Statement ListTasks();
Statement TaskById(std::string_view task);
Statement TagsOfTask(std::string_view task);
Statement TagByNumber(std::string_view tag);
Statement InsertTask(const TaskRecord& t);  // every column of kTaskColumns, id ignored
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
// InsertTag and UpdateCustomText taking their values out of t (those members
// are left empty), so a long value is never held twice: for a tag written
// once, as by an import.
Statement TakeInsertTag(std::string_view task, TagRecord& t);
Statement TakeUpdateCustomText(std::string_view tag, TagRecord& t);

class TaskStore {
 public:
  TaskStore();
  ~TaskStore();
  TaskStore(const TaskStore&) = delete;
  TaskStore& operator=(const TaskStore&) = delete;

  // Never creates the file: a missing or non-SQLite file gives false.
  // path is a GBK file name. The password is accepted for callers' sake.
  // A table jza that lacks columns of kTaskColumns (a database of an older
  // version) gains them, empty, in one transaction. Should that fail (a
  // write-protected file), the database still opens for reading, LastError
  // says why, and the missing columns read as "".
  bool Open(std::string_view path, std::string_view password = "");
  bool IsOpen() const;
  // The lock wait of this connection (kDatabaseLockWait after Open); tests
  // shorten it.
  void SetLockWait(std::chrono::milliseconds wait);

  // Why the last Open, Execute, Query, Begin or Commit failed, in the words
  // of SQLite or of the OS (UTF-8); "" after a success.
  const std::string& LastError() const { return lastError_; }

  // One transaction around many statements: either all of them reach the
  // file or none does, also when the process is killed half-way (SQLite's
  // journal rolls an unfinished transaction back at the next open). Begin
  // takes the write lock at once, waiting for another writer as any
  // statement does. Rollback does nothing outside a transaction.
  bool Begin();
  bool Commit();
  void Rollback();

  // Insert, update or delete; true when it ran without error (also when no
  // row matched). A failed statement leaves the database unchanged.
  bool Execute(const Statement& statement);
  // Opens the shared result set; rows in ascending key order. Closes the
  // previous one. A failure leaves an empty, closed result and LastError()
  // says why: a reader that must not take "no rows" for "could not read"
  // (a run filling its templates) checks it.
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

  // For readers that keep rows between uses (a run keeps its task's tags):
  // a number that changes whenever the database may have changed since the
  // last call, by a write through this store or a commit of another
  // connection or program. While the files stay as they are it costs a stat
  // of the database and of its write-ahead log, no lock and no query.
  // nullopt when it cannot tell (not open, the check failed): read again.
  std::optional<std::uint64_t> Generation();

 private:
  void CloseDatabase();

  // Records the connection's error message (or `reason` when there is no
  // connection) and gives false.
  bool Fail(std::string reason = {});

  sqlite3* db_ = nullptr;
  std::string lastError_;
  // Generation(): writes through this store count at once; commits of others
  // show in SQLite's data_version, asked only when a file looks changed.
  std::uint64_t generation_ = 0;
  std::optional<FileWatch> databaseWatch_, logWatch_;
  std::int64_t othersVersion_ = -1;
  StatementCache statements_;  // prepared on first use, finalised with the connection
  TextConverter converter_;    // values to and from the file's UTF-8
  // The shared result set, read whole by Query: column names and values as
  // GBK. Closed and empty alike have no rows.
  std::vector<Text> columns_;
  std::vector<std::vector<Text>> rows_;
  std::size_t cursor_ = 0;
};

// Installation step: creates an empty database with the two tables (and the
// folders above it), readable by its owner only. False, and nothing written,
// when the file exists already or cannot be created; `reason` (UTF-8), when
// given, then says why. path is a GBK file name.
bool CreateTaskDatabase(std::string_view path, std::string* reason = nullptr);

// The folder User of a run directory holds the back-end passwords (in the
// database) and session cookies: it is kept 0700 and every file in it 0600,
// SQLite's journal included (SQLite gives it the database's mode). Narrows a
// folder made by an older version, and makes an empty cookie jar 0600 when
// there is none, as the session's atomic rewrites keep the mode of the file
// they replace. A missing folder is left missing. False, with the reason
// (UTF-8), when something could not be narrowed. runDir is a GBK name.
bool NarrowUserFolder(std::string_view runDir, std::string* reason);

// cif.ini: section "配置", key task id + "标签类型". A missing file or key
// reads as ""; the first write creates the file.
Text ReadTagType(std::string_view iniFile, std::string_view task);
// The same through a cache of the file, for a reader that asks once per article.
Text ReadTagType(IniFileCache& ini, std::string_view task);
bool WriteTagType(std::string_view iniFile, std::string_view task, std::string_view value);

}  // namespace xl
