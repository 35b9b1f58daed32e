// TaskStore over SQLite 3. Query reads the whole result into memory, so the
// shared result set stays valid while other statements run (the task run keeps
// it open across page fetches) and holds no lock on the file.
#include "store/task_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl {
namespace {

// One use of a cached prepared statement: reset, bindings cleared, when it
// goes out of scope, so the next use starts afresh and no read stays open.
struct PreparedStatement {
  sqlite3_stmt* stmt = nullptr;
  // Values converted for binding. They are bound without a copy of SQLite's
  // own (as are the statement's values themselves), so they stay until the
  // bindings are cleared; reserved before the first, so none moves.
  std::vector<Bytes> converted;
  PreparedStatement() = default;
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;
  ~PreparedStatement() {
    if (stmt == nullptr) return;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// A key is what the database gave out: decimal digits with an optional sign.
// Anything else (empty, blanks, SQL) would be a syntax or parameter error.
bool ParseKey(std::string_view text, sqlite3_int64* key) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  if (text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  *key = value;
  return true;
}

// Valid GBK without zero bytes is stored as UTF-8 text, anything else as the
// bytes themselves, so every value reads back exactly. (The conversion is all
// or nothing: a text that is not GBK converts to nothing.) The lone byte 0x80
// converts to the euro sign, which reads back as a character reference, so a
// value holding it keeps its bytes too.
bool BindValue(PreparedStatement& prepared, int index, const Text& value,
               TextConverter& converter) {
  constexpr std::string_view kEuroUtf8 = "\xE2\x82\xAC";
  // A long value is bound where it lies (it outlives the statement's use):
  // never copied by SQLite, and ASCII, being UTF-8 already, not converted.
  const auto ascii = [](std::string_view text) {
    for (const char c : text) {
      if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  };
  if (ascii(value)) {
    return sqlite3_bind_text64(prepared.stmt, index, value.data(), value.size(), SQLITE_STATIC,
                               SQLITE_UTF8) == SQLITE_OK;
  }
  if (value.find('\0') == Text::npos) {
    Bytes utf8 = converter.GbkTextToUtf8(value);
    if (!utf8.empty() && utf8.find(kEuroUtf8) == Bytes::npos) {
      const Bytes& bound = prepared.converted.emplace_back(std::move(utf8));
      return sqlite3_bind_text64(prepared.stmt, index, bound.data(), bound.size(), SQLITE_STATIC,
                                 SQLITE_UTF8) == SQLITE_OK;
    }
  }
  return sqlite3_bind_blob64(prepared.stmt, index, value.data(), value.size(), SQLITE_STATIC) ==
         SQLITE_OK;
}

// The statement from the cache (prepared on its first use: the named
// statements are few, and an import issues thousands), with its values bound.
bool Prepare(sqlite3* db, StatementCache& cache, TextConverter& converter,
             const Statement& statement, PreparedStatement* prepared) {
  if (db == nullptr) return false;
  sqlite3_stmt*& cached = cache[statement.sql];
  if (cached == nullptr &&
      sqlite3_prepare_v3(db, statement.sql.c_str(), static_cast<int>(statement.sql.size() + 1),
                         SQLITE_PREPARE_PERSISTENT, &cached, nullptr) != SQLITE_OK) {
    cache.erase(statement.sql);
    return false;
  }
  if (cached == nullptr) {  // no statement in the text
    cache.erase(statement.sql);
    return false;
  }
  prepared->stmt = cached;
  if (sqlite3_bind_parameter_count(prepared->stmt) != static_cast<int>(statement.params.size())) {
    return false;
  }
  prepared->converted.reserve(statement.params.size());
  int index = 1;
  for (const Statement::Param& param : statement.params) {
    if (param.key) {
      sqlite3_int64 key = 0;
      if (!ParseKey(param.value, &key)) return false;
      if (sqlite3_bind_int64(prepared->stmt, index, key) != SQLITE_OK) return false;
    } else if (!BindValue(*prepared, index, param.value, converter)) {
      return false;
    }
    ++index;
  }
  return true;
}

// Why a statement could not be prepared or bound: SQLite's message, or the
// key that is not a number.
std::string StatementError(sqlite3* db, const PreparedStatement& prepared) {
  if (db == nullptr) return "the database is not open";
  if (prepared.stmt != nullptr && sqlite3_errcode(db) == SQLITE_OK) return "a key is not a number";
  return sqlite3_errmsg(db);
}

Text ColumnValue(sqlite3_stmt* stmt, int column, TextConverter& converter) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(stmt, column));
    case SQLITE_BLOB: {
      const void* data = sqlite3_column_blob(stmt, column);
      const int size = sqlite3_column_bytes(stmt, column);
      return data == nullptr ? Text() : Text(static_cast<const char*>(data), size);
    }
    default: {
      // Text (or a float another tool wrote): UTF-8. Bytes that are not UTF-8
      // (written by some other tool) are handed over as they are.
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const int size = sqlite3_column_bytes(stmt, column);
      if (data == nullptr || size == 0) return {};
      const std::string_view utf8(data, size);
      Text text = converter.Utf8ToGbkText(utf8);
      return text.empty() ? Text(utf8) : text;
    }
  }
}

// Column names compare without regard to ASCII case; a GBK two-byte character
// compares exactly, so its trail byte is never folded.
bool SameColumnName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x >= 0x81 && i + 1 < a.size()) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (fold(x) != fold(y)) return false;
  }
  return true;
}

// Checks that the file is a readable regular file that starts like an SQLite
// database; otherwise says why in `reason`.
bool HasSqliteHeader(const std::filesystem::path& file, std::string* reason) {
  static constexpr char kMagic[] = "SQLite format 3";  // with its zero byte: 16 bytes
  const int fd = OpenRegularFile(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  struct stat info;
  char header[sizeof kMagic] = {};
  ssize_t got = -1;
  if (::fstat(fd, &info) != 0) {
    *reason = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
  } else {
    got = ::pread(fd, header, sizeof header, 0);
    if (got < 0) *reason = std::strerror(errno);
  }
  ::close(fd);
  if (got < 0) return false;
  if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, kMagic, sizeof kMagic)) {
    *reason = "file is not an SQLite 3 database";
    return false;
  }
  return true;
}

std::string Schema() {
  std::string sql = "CREATE TABLE jza (id INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const TaskColumn& c : kTaskColumns) sql += std::string(",") + c.name + " TEXT";
  const char8_t* tagKey = u8"CREATE TABLE jzb (编号 INTEGER PRIMARY KEY AUTOINCREMENT";
  sql += ");\n";
  sql += reinterpret_cast<const char*>(tagKey);
  sql += ",zjID INTEGER";
  for (const TagColumn& c : kTagColumns) sql += std::string(",") + c.name + " TEXT";
  sql += ");\nCREATE INDEX jzb_zjID ON jzb(zjID);\n";
  return sql;
}

// Adds the columns of kTaskColumns that table jza lacks (a database made by
// an older version), all in one transaction. A file without a table jza is
// left alone. "" on success, else SQLite's reason.
std::string AddMissingTaskColumns(sqlite3* db) {
  sqlite3_stmt* info = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA table_info(jza)", -1, &info, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db);
  }
  std::vector<std::string> present;
  while (sqlite3_step(info) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
    if (name != nullptr) present.emplace_back(name);
  }
  sqlite3_finalize(info);
  if (present.empty()) return {};
  std::string sql;
  for (const TaskColumn& c : kTaskColumns) {
    bool found = false;
    for (const std::string& name : present) found = found || SameColumnName(name, c.name);
    if (!found) sql += std::string("ALTER TABLE jza ADD COLUMN ") + c.name + " TEXT;\n";
  }
  if (sql.empty()) return {};
  sql = "BEGIN IMMEDIATE;\n" + sql + "COMMIT;\n";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return {};
  std::string reason = sqlite3_errmsg(db);
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return reason;
}

}  // namespace

bool IsKeyText(std::string_view text) {
  sqlite3_int64 key = 0;
  return ParseKey(text, &key);
}

TaskStore::TaskStore() = default;

TaskStore::~TaskStore() {
  CloseDatabase();
}

void TaskStore::CloseDatabase() {
  Close();
  for (const auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  databaseWatch_.reset();
  logWatch_.reset();
  othersVersion_ = -1;
  ++generation_;
}

bool TaskStore::Open(std::string_view path, std::string_view /*password*/) {
  CloseDatabase();
  if (path.empty()) return Fail("no file name");
  const std::filesystem::path file = OsPath(path);
  std::string reason;
  if (!HasSqliteHeader(file, &reason)) return Fail(reason);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    // Another program (the command-line runner) may be writing for a moment:
    // wait for its lock rather than fail, from the first read on.
    sqlite3_busy_timeout(db, static_cast<int>(kDatabaseLockWait.count()));
    // Opening is lazy: reading the schema proves the file is a database.
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return Fail(reason);
  }
  db_ = db;
  databaseWatch_.emplace(file);
  logWatch_.emplace(std::filesystem::path(file) += "-wal");
  lastError_ = AddMissingTaskColumns(db_);
  return true;
}

bool TaskStore::Fail(std::string reason) {
  if (reason.empty()) reason = db_ != nullptr ? sqlite3_errmsg(db_) : "the database is not open";
  lastError_ = std::move(reason);
  return false;
}

bool TaskStore::IsOpen() const {
  return db_ != nullptr;
}

void TaskStore::SetLockWait(std::chrono::milliseconds wait) {
  if (db_ != nullptr) sqlite3_busy_timeout(db_, static_cast<int>(wait.count()));
}

bool TaskStore::Execute(const Statement& statement) {
  ++generation_;
  PreparedStatement prepared;
  if (!Prepare(db_, statements_, converter_, statement, &prepared))
    return Fail(StatementError(db_, prepared));
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(prepared.stmt);
  if (rc != SQLITE_DONE) return Fail();
  lastError_.clear();
  return true;
}

void TaskStore::Query(const Statement& statement) {
  Close();
  PreparedStatement prepared;
  if (!Prepare(db_, statements_, converter_, statement, &prepared)) {
    Fail(StatementError(db_, prepared));
    return;
  }
  const int count = sqlite3_column_count(prepared.stmt);
  std::vector<Text> columns;
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(prepared.stmt, i);
    columns.push_back(name == nullptr ? Text() : Utf8ToGbkText(name));
  }
  std::vector<std::vector<Text>> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(prepared.stmt)) == SQLITE_ROW) {
    std::vector<Text>& row = rows.emplace_back();
    row.reserve(count);
    for (int i = 0; i < count; ++i) row.push_back(ColumnValue(prepared.stmt, i, converter_));
  }
  if (rc != SQLITE_DONE) {
    Fail();
    return;
  }
  lastError_.clear();
  columns_ = std::move(columns);
  rows_ = std::move(rows);
}

bool TaskStore::Begin() {
  if (db_ == nullptr) return Fail();
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail();
  lastError_.clear();
  return true;
}

bool TaskStore::Commit() {
  if (db_ == nullptr) return Fail();
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail();
    // A commit that could not finish (disk full) leaves the transaction
    // open; ending it here keeps the connection usable.
    Rollback();
    return false;
  }
  lastError_.clear();
  return true;
}

void TaskStore::Rollback() {
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    ++generation_;
  }
}

void TaskStore::MoveFirst() {
  cursor_ = 0;
}

bool TaskStore::AtEnd() const {
  return cursor_ >= rows_.size();
}

Text TaskStore::Read(std::string_view column) const {
  if (AtEnd()) return {};
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (SameColumnName(columns_[i], column)) return rows_[cursor_][i];
  }
  return {};
}

void TaskStore::MoveNext() {
  if (cursor_ < rows_.size()) ++cursor_;
}

void TaskStore::Close() {
  columns_.clear();
  rows_.clear();
  cursor_ = 0;
}

TaskRecord TaskStore::ReadTask() const {
  TaskRecord t;
  t.id = Read("id");
  for (const TaskColumn& c : kTaskColumns) t.*c.field = Read(c.name);
  return t;
}

TagRecord TaskStore::ReadTag() const {
  TagRecord t;
  t.number = Read("编号");
  t.zjID = Read("zjID");
  for (const TagColumn& c : kTagColumns) t.*c.field = Read(c.name);
  return t;
}

std::vector<TaskRecord> TaskStore::QueryTasks(const Statement& statement) {
  std::vector<TaskRecord> tasks;
  Query(statement);
  for (MoveFirst(); !AtEnd(); MoveNext()) tasks.push_back(ReadTask());
  Close();
  return tasks;
}

std::vector<TagRecord> TaskStore::QueryTags(const Statement& statement) {
  std::vector<TagRecord> tags;
  Query(statement);
  for (MoveFirst(); !AtEnd(); MoveNext()) tags.push_back(ReadTag());
  Close();
  return tags;
}

Text TaskStore::LastInsertId() const {
  if (db_ == nullptr) return {};
  return std::to_string(sqlite3_last_insert_rowid(db_));
}

std::optional<std::uint64_t> TaskStore::Generation() {
  if (db_ == nullptr) return std::nullopt;
  // Both looked at every time, so each watch keeps its own last look. In
  // rollback-journal mode a commit writes the database file; in WAL mode it
  // writes the log.
  const bool databaseMoved = databaseWatch_->MayHaveChanged();
  const bool logMoved = logWatch_->MayHaveChanged();
  if (!databaseMoved && !logMoved) return generation_;
  // data_version changes with every commit of another connection (ours are
  // counted in generation_ already).
  Statement dataVersion;
  dataVersion.sql = "PRAGMA data_version";
  PreparedStatement prepared;
  if (!Prepare(db_, statements_, converter_, dataVersion, &prepared) ||
      sqlite3_step(prepared.stmt) != SQLITE_ROW) {
    databaseWatch_->Forget();
    return std::nullopt;
  }
  const std::int64_t version = sqlite3_column_int64(prepared.stmt, 0);
  if (version != othersVersion_) {
    othersVersion_ = version;
    ++generation_;
  }
  return generation_;
}

bool CreateTaskDatabase(std::string_view path, std::string* reason) {
  std::string ignored;
  if (reason == nullptr) reason = &ignored;
  if (path.empty()) {
    *reason = "no file name";
    return false;
  }
  const std::filesystem::path file = OsPath(path);
  std::error_code error;
  if (std::filesystem::exists(file, error) || error) {
    *reason = error ? error.message() : std::strerror(EEXIST);
    return false;
  }
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  // Claim the name first (an empty file is an empty database), so that the
  // clean-up below can only ever remove a file made here, never one that
  // appeared in the meantime or a file a symbolic link points to. SQLite
  // gives its journal the same mode.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  ::close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    const std::string sql = "BEGIN;\n" + Schema() + "COMMIT;\n";
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) *reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) std::filesystem::remove(file, error);
  return rc == SQLITE_OK;
}

}  // namespace xl
