/*
 * Exercises TaskStore against real SQLite files in a throwaway directory: creating and opening
 * databases, the statement builders run through Execute and Query, byte-exact round trips of
 * awkward values, checks on keys, the result cursor and the write generation counter. StoreTest
 * tests share a freshly created User/MDB.mdb held open in store_, while the TaskStoreOpen tests
 * build their own files and sometimes open a second raw sqlite3 connection that holds a lock or
 * writes as another program would. A read follows the order Query, MoveFirst, then Read or
 * ReadTask and MoveNext until AtEnd, then Close; QueryTasks and QueryTags gather a whole result in
 * one call.
 */
#include "store/task_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "text/encoding.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A fresh temporary directory, removed with everything in it.
class TempDir {
 public:
  // mkdtemp rewrites the trailing XXXXXX in the buffer and creates a uniquely named directory; if
  // it fails, path_ stays empty and the destructor removes nothing.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xl_store_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code error;
    // The error_code overload keeps remove_all from throwing out of the destructor; a failed
    // removal is ignored.
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  // Copies are deleted so that exactly one object removes the directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // An ASCII path below the directory, usable as a GBK name.
  std::string Name(const std::string& relative) const { return (path_ / relative).string(); }

 private:
  std::filesystem::path path_;
};

// A store open on a new, empty database User/MDB.mdb.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path, Name would yield the relative "User/MDB.mdb" and the test would write
    // into the working directory.
    ASSERT_FALSE(dir_.path().empty());
    dbPath_ = dir_.Name("User/MDB.mdb");
    // The database must be created first: Open refuses a missing file, and CreateTaskDatabase also
    // makes the missing User folder.
    ASSERT_TRUE(CreateTaskDatabase(dbPath_));
    ASSERT_TRUE(store_.Open(dbPath_));
  }

  // A task whose every column holds its own value, marked by seed.
  static TaskRecord SampleTask(const std::string& seed) {
    TaskRecord t;
    // Each column gets its own name plus the seed, so with seed "1" zjName holds "zjName-1"; a
    // value written to the wrong column then shows up as a mismatch.
    for (const TaskColumn& c : kTaskColumns) t.*c.field = std::string(c.name) + "-" + seed;
    return t;
  }
  static TagRecord SampleTag(const std::string& seed) {
    TagRecord t;
    for (const TagColumn& c : kTagColumns) t.*c.field = std::string(c.name) + "-" + seed;
    return t;
  }

  // Inserts and returns the new id ("" on failure).
  std::string AddTask(const TaskRecord& t) {
    // LastInsertId is read straight after the insert, before any other write on this store could
    // change it.
    return store_.Execute(InsertTask(t)) ? store_.LastInsertId() : std::string();
  }
  std::string AddTag(const std::string& task, const TagRecord& t) {
    return store_.Execute(InsertTag(task, t)) ? store_.LastInsertId() : std::string();
  }

  // Counts by walking the whole result, then closes it; a query that fails leaves AtEnd true at
  // once, so it counts 0.
  int CountRows(const Statement& statement) {
    int n = 0;
    store_.Query(statement);
    for (store_.MoveFirst(); !store_.AtEnd(); store_.MoveNext()) ++n;
    store_.Close();
    return n;
  }

  TempDir dir_;
  std::string dbPath_;
  TaskStore store_;
};

// Opening in binary keeps every byte, including the 0x01 filler bytes compared against later.
std::string FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Output of the sqlite3 command on the database file (empty when it is missing).
std::string Sqlite3Command(const std::string& db, const std::string& sql) {
  // Without the sqlite3 tool the result is empty, which the caller treats as a reason to skip.
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) return {};
  // The path sits in single quotes and the SQL in double quotes, so neither argument may contain
  // its own quote character.
  const std::string command = "sqlite3 '" + db + "' \"" + sql + "\"";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The exit status is not checked, so an SQL error shows only as empty or partial output.
  pclose(pipe);
  return out;
}

// ---------------------------------------------------------------- opening

TEST(TaskStoreOpen, RefusesWhatIsNotATaskDatabaseAndCreatesNothing) {
  TempDir dir;
  const fs::path garbage = dir.path() / "garbage.mdb";
  std::ofstream(garbage, std::ios::binary) << "Standard Jet DB" << std::string(200, '\x01');
  const fs::path empty = dir.path() / "empty.mdb";
  std::ofstream(empty, std::ios::binary).flush();
  const fs::path folder = dir.path() / "folder.mdb";
  fs::create_directory(folder);

  // Each case must fail to open and leave the store inert: Execute fails, Query gives no row and
  // LastInsertId is empty.
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing", dir.Name("User/MDB.mdb")}, {"missing in existing folder", dir.Name("MDB.mdb")},
      {"not a database", garbage.string()},  {"empty file", empty.string()},
      {"a folder", folder.string()},         {"empty name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskStore store;
    EXPECT_FALSE(store.Open(c.path));
    EXPECT_FALSE(store.IsOpen());
    EXPECT_FALSE(store.Execute(InsertTask(TaskRecord{})));
    store.Query(ListTasks());
    EXPECT_TRUE(store.AtEnd());
    EXPECT_EQ(store.LastInsertId(), "");
  }
  // A failed Open creates neither the missing database nor its User folder.
  EXPECT_FALSE(fs::exists(dir.path() / "User"));
  EXPECT_FALSE(fs::exists(dir.path() / "MDB.mdb"));
  // Rejected files are left exactly as written.
  EXPECT_EQ(FileBytes(garbage), "Standard Jet DB" + std::string(200, '\x01'));
  EXPECT_EQ(fs::file_size(empty), 0u);
}

TEST(TaskStoreOpen, CreateMakesFoldersAndNeverOverwrites) {
  TempDir dir;
  // A GBK folder name becomes a UTF-8 name on disk.
  const std::string path = dir.Name("\xD3\xC3\xBB\xA7/MDB.mdb");  // 用户
  // The folder name is given in GBK bytes; the check below expects the directory under its UTF-8
  // name.
  ASSERT_TRUE(CreateTaskDatabase(path));
  EXPECT_TRUE(fs::exists(dir.path() / "\xE7\x94\xA8\xE6\x88\xB7" / "MDB.mdb"));

  TaskStore store;
  ASSERT_TRUE(store.Open(path));
  ASSERT_TRUE(store.Execute(InsertTask(TaskRecord{})));
  store.Close();

  // Create refuses any name that already exists, whether a database or another file, and the empty
  // name; the database keeps its one task, as checked at the end.
  EXPECT_FALSE(CreateTaskDatabase(path));
  const fs::path garbage = dir.path() / "garbage.mdb";
  std::ofstream(garbage) << "x";
  EXPECT_FALSE(CreateTaskDatabase(garbage.string()));
  EXPECT_EQ(FileBytes(garbage), "x");
  EXPECT_FALSE(CreateTaskDatabase(""));

  TaskStore again;
  ASSERT_TRUE(again.Open(path));
  EXPECT_EQ(again.QueryTasks(ListTasks()).size(), 1u);
}

TEST(TaskStoreOpen, ReopeningSwitchesDatabases) {
  TempDir dir;
  const std::string a = dir.Name("a.mdb"), b = dir.Name("b.mdb");
  ASSERT_TRUE(CreateTaskDatabase(a));
  ASSERT_TRUE(CreateTaskDatabase(b));
  TaskStore store;
  ASSERT_TRUE(store.Open(a));
  ASSERT_TRUE(store.Execute(InsertTask(TaskRecord{})));
  // The second argument is accepted and has no effect here; after the switch the task inserted
  // into a is not seen.
  ASSERT_TRUE(store.Open(b, "password is ignored"));
  EXPECT_TRUE(store.QueryTasks(ListTasks()).empty());
  // A failed Open leaves the store closed rather than still on b.
  EXPECT_FALSE(store.Open(dir.Name("c.mdb")));
  EXPECT_FALSE(store.IsOpen());
}

TEST(TaskStoreOpen, CreateNeverWritesThroughALinkThatIsThere) {
  TempDir dir;
  // The name exists, as a link to a file that does not (yet): it is taken.
  const fs::path link = dir.path() / "MDB.mdb";
  // The link's target does not exist, so fs::exists on the link is false because it follows the
  // link; the name must still count as taken.
  fs::create_symlink(dir.path() / "elsewhere.mdb", link);
  EXPECT_FALSE(CreateTaskDatabase(link.string()));
  // The link itself is left in place and nothing is created at its target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.mdb"));
}

TEST(TaskStoreOpen, OpenWaitsForAnotherWritersLock) {
  TempDir dir;
  const std::string path = dir.Name("MDB.mdb");
  ASSERT_TRUE(CreateTaskDatabase(path));
  // Another program (the command-line runner) is in the middle of a write.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN EXCLUSIVE holds the lock from the start, so Open must wait until the thread commits
  // about 300 ms later.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread writer([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "INSERT INTO jza(zjName) VALUES ('x'); COMMIT", nullptr, nullptr, nullptr);
  });
  TaskStore store;
  const bool opened = store.Open(path);
  // The thread is joined before the other connection is closed, so its COMMIT has finished with
  // that connection.
  writer.join();
  sqlite3_close(other);
  ASSERT_TRUE(opened);
  // One row means Open waited and then saw the committed insert instead of failing on the busy
  // database.
  EXPECT_EQ(store.QueryTasks(ListTasks()).size(), 1u);
}

// A database as versions before the newer jza columns made it: the first
// twenty columns only, and one task in it.
std::string OldDatabase(const TempDir& dir) {
  // Returns the path after building the file through a raw connection; EXPECT rather than ASSERT
  // is used because ASSERT needs a function that returns void.
  const std::string path = dir.Name("Old.mdb");
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql = "CREATE TABLE jza (id INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const TaskColumn& c : kTaskColumns) {
    // Order in kTaskColumns matters: every column listed before zjheaders is created, and none
    // from it on.
    if (c.field == &TaskRecord::zjheaders) break;
    sql += std::string(",") + c.name + " TEXT";
  }
  // A u8 literal has type char8_t in C++20, hence the cast before appending; it gives the jzb key
  // column its UTF-8 name.
  sql += reinterpret_cast<const char*>(
      u8");CREATE TABLE jzb (编号 INTEGER PRIMARY KEY AUTOINCREMENT,zjID INTEGER,zjbName TEXT);"
      u8"INSERT INTO jza(zjName,zjpost) VALUES ('old','a=1');");
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  return path;
}

TEST(TaskStoreOpen, AnOlderDatabaseGainsTheNewColumnsEmptyAndKeepsItsRows) {
  TempDir dir;
  const std::string path = OldDatabase(dir);
  TaskStore store;
  ASSERT_TRUE(store.Open(path));
  // An empty LastError shows the missing columns were added without trouble.
  EXPECT_EQ(store.LastError(), "");
  std::vector<TaskRecord> tasks = store.QueryTasks(ListTasks());
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].zjName, "old");
  EXPECT_EQ(tasks[0].zjpost, "a=1");
  EXPECT_EQ(tasks[0].zjheaders, "");
  EXPECT_EQ(tasks[0].zjabsurl, "");     // off for an existing task
  EXPECT_EQ(tasks[0].zjloginstop, "");  // off for an existing task

  TaskRecord changed = tasks[0];
  changed.zjheaders = "X-A: 1";
  changed.zjloginpage = "真";
  changed.zjabsurl = "真";
  changed.zjloginstop = "真";
  // The added columns must take values through both UpdateTask and InsertTask.
  ASSERT_TRUE(store.Execute(UpdateTask(changed.id, changed))) << store.LastError();
  ASSERT_TRUE(store.Execute(InsertTask(changed))) << store.LastError();
  // Opening again finds nothing to add and loses nothing.
  TaskStore again;
  // A second Open on the upgraded file must find every column present and report nothing.
  ASSERT_TRUE(again.Open(path));
  EXPECT_EQ(again.LastError(), "");
  tasks = again.QueryTasks(ListTasks());
  ASSERT_EQ(tasks.size(), 2u);
  changed.id = tasks[0].id;
  // ListTasks is in id order, so tasks[0] is the updated original row and must equal changed in
  // every field.
  EXPECT_EQ(tasks[0], changed);
}

TEST(TaskStoreOpen, AnOlderDatabaseThatCannotGainColumnsStillOpensForReading) {
  TempDir dir;
  const std::string path = OldDatabase(dir);
  // Another program holds the write lock for longer than a writer waits.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock but still lets readers in, so Open can read the table but
  // cannot alter it.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  TaskStore store;
  const bool opened = store.Open(path);
  // The lock is released only after Open returned, so Open must give up waiting instead of
  // blocking.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(opened);
  // Open still returns true while LastError names the lock.
  EXPECT_NE(store.LastError().find("locked"), std::string::npos) << store.LastError();
  const std::vector<TaskRecord> tasks = store.QueryTasks(ListTasks());
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].zjName, "old");
  // A column the table lacks reads as empty.
  EXPECT_EQ(tasks[0].zjheaders, "");
}

// -------------------------------------------------------- named statements

TEST_F(StoreTest, InsertTaskStoresEveryColumnInItsPlace) {
  const TaskRecord task = SampleTask("1");
  const std::string id = AddTask(task);
  // The first insert into a new database gets id 1.
  EXPECT_EQ(id, "1");

  store_.Query(TaskById(id));
  store_.MoveFirst();
  ASSERT_FALSE(store_.AtEnd());
  TaskRecord expected = task;
  expected.id = "1";
  // ReadTask fills a TaskRecord from the current row, id included.
  EXPECT_EQ(store_.ReadTask(), expected);
  store_.MoveNext();
  EXPECT_TRUE(store_.AtEnd());
  store_.Close();
}

TEST_F(StoreTest, UpdateTaskWritesEveryColumnOfThatTaskOnly) {
  const std::string one = AddTask(SampleTask("1"));
  const std::string two = AddTask(SampleTask("2"));
  // Only the first task is updated; the second must keep every seeded value.
  ASSERT_TRUE(store_.Execute(UpdateTask(one, SampleTask("new"))));

  const std::vector<TaskRecord> tasks = store_.QueryTasks(ListTasks());
  ASSERT_EQ(tasks.size(), 2u);
  TaskRecord expectOne = SampleTask("new"), expectTwo = SampleTask("2");
  expectOne.id = one;
  expectTwo.id = two;
  EXPECT_EQ(tasks[0], expectOne);
  EXPECT_EQ(tasks[1], expectTwo);
}

TEST_F(StoreTest, TagStatementsWriteTheirOwnColumns) {
  const std::string task = AddTask(SampleTask("t"));
  const TagRecord tag = SampleTag("1");
  // AddTag takes the owner's id apart from the record and returns the new key, which is 1 for the
  // first tag.
  const std::string number = AddTag(task, tag);
  ASSERT_EQ(number, "1");

  // A new tag: the custom-text columns have never been written and read "".
  std::vector<TagRecord> tags = store_.QueryTags(TagByNumber(number));
  ASSERT_EQ(tags.size(), 1u);
  // Only the owner, the key and the seven tag columns are expected; the custom-text fields keep
  // their default empty values.
  TagRecord expected;
  expected.number = number;
  expected.zjID = task;
  expected.zjbStartStr = tag.zjbStartStr;
  expected.zjbEndStr = tag.zjbEndStr;
  expected.zjbkg = tag.zjbkg;
  expected.zjbText = tag.zjbText;
  expected.zjbName = tag.zjbName;
  expected.zjbtxt = tag.zjbtxt;
  expected.zjbRUL = tag.zjbRUL;
  EXPECT_EQ(tags[0], expected);

  // UpdateCustomText writes the seven custom columns and nothing else.
  const TagRecord custom = SampleTag("c");
  // The same seven custom fields are then set in expected, everything else unchanged.
  ASSERT_TRUE(store_.Execute(UpdateCustomText(number, custom)));
  for (auto field :
       {&TagRecord::zjbtxta, &TagRecord::zjbtxt1, &TagRecord::zjbtxt2a, &TagRecord::zjbtxt2b,
        &TagRecord::zjbtxt3a, &TagRecord::zjbtxt3b, &TagRecord::zjbtxt4}) {
    expected.*field = custom.*field;
  }
  tags = store_.QueryTags(TagByNumber(number));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0], expected);

  // UpdateTag writes the seven tag columns and leaves custom text and owner.
  const TagRecord changed = SampleTag("u");
  // After this update the custom text from the previous step must still be there.
  ASSERT_TRUE(store_.Execute(UpdateTag(number, changed)));
  for (auto field :
       {&TagRecord::zjbStartStr, &TagRecord::zjbEndStr, &TagRecord::zjbkg, &TagRecord::zjbText,
        &TagRecord::zjbName, &TagRecord::zjbtxt, &TagRecord::zjbRUL}) {
    expected.*field = changed.*field;
  }
  tags = store_.QueryTags(TagsOfTask(task));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0], expected);

  // After DeleteTag the task has no tags left.
  ASSERT_TRUE(store_.Execute(DeleteTag(number)));
  EXPECT_TRUE(store_.QueryTags(TagsOfTask(task)).empty());
}

TEST_F(StoreTest, TagsOfTaskOneAndElevenStayApart) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 11; ++i) ids.push_back(AddTask(SampleTask(std::to_string(i))));
  ASSERT_EQ(ids.back(), "11");
  // Tags get keys 1 to 4 in insertion order, so task 1 owns keys 2 and 4 while task 11 owns 1 and
  // 3; the ids share a leading digit, so only a whole-key match keeps them apart.
  AddTag("11", SampleTag("a"));
  AddTag("1", SampleTag("b"));
  AddTag("11", SampleTag("c"));
  AddTag("1", SampleTag("d"));

  const std::vector<TagRecord> one = store_.QueryTags(TagsOfTask("1"));
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].number, "2");
  EXPECT_EQ(one[1].number, "4");
  for (const TagRecord& t : one) EXPECT_EQ(t.zjID, "1");
  EXPECT_EQ(CountRows(TagsOfTask("11")), 2);
  EXPECT_EQ(CountRows(TagsOfTask("2")), 0);
}

TEST_F(StoreTest, DeletingATaskTakesItsTagsOnlyAndMissingIdsSucceed) {
  const std::string one = AddTask(SampleTask("1"));
  const std::string two = AddTask(SampleTask("2"));
  AddTag(one, SampleTag("a"));
  AddTag(two, SampleTag("b"));
  AddTag(one, SampleTag("c"));

  // Both deletes are run; the test checks that task two and its tag are untouched.
  ASSERT_TRUE(store_.Execute(DeleteTagsOfTask(one)));
  ASSERT_TRUE(store_.Execute(DeleteTask(one)));
  EXPECT_EQ(CountRows(TaskById(one)), 0);
  EXPECT_EQ(CountRows(TagsOfTask(one)), 0);
  EXPECT_EQ(CountRows(TaskById(two)), 1);
  EXPECT_EQ(CountRows(TagsOfTask(two)), 1);

  // Gone already, or never there ("-1" is the id of no task): still success.
  for (const std::string& id : {one, "-1"s, "999"s}) {
    // Each statement on an id with no row succeeds and changes nothing, leaving task two as the
    // only row.
    SCOPED_TRACE(id);
    EXPECT_TRUE(store_.Execute(DeleteTagsOfTask(id)));
    EXPECT_TRUE(store_.Execute(DeleteTask(id)));
    EXPECT_TRUE(store_.Execute(DeleteTag(id)));
    EXPECT_TRUE(store_.Execute(UpdateTask(id, SampleTask("x"))));
    EXPECT_TRUE(store_.Execute(UpdateTag(id, SampleTag("x"))));
  }
  EXPECT_EQ(CountRows(ListTasks()), 1);
}

TEST_F(StoreTest, KeysAscendAndAreNeverReused) {
  for (int i = 1; i <= 3; ++i) AddTask(SampleTask(std::to_string(i)));
  // Deleting id 3, the highest, must not free it: the next insert gets 4, not 3 or 1.
  ASSERT_TRUE(store_.Execute(DeleteTask("3")));
  ASSERT_TRUE(store_.Execute(DeleteTask("1")));
  EXPECT_EQ(AddTask(SampleTask("4")), "4");
  EXPECT_EQ(AddTask(SampleTask("5")), "5");

  std::vector<std::string> ids;
  for (const TaskRecord& t : store_.QueryTasks(ListTasks())) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "4", "5"}));
  // The newest task is the last row of ListTasks.
  EXPECT_EQ(store_.QueryTasks(ListTasks()).back().zjName, "zjName-5");

  // The tags get keys 1 and 2; deleting key 2, the highest, still makes the next tag key 3.
  AddTag("2", SampleTag("a"));
  AddTag("2", SampleTag("b"));
  ASSERT_TRUE(store_.Execute(DeleteTag("2")));
  EXPECT_EQ(AddTag("2", SampleTag("c")), "3");
}

TEST_F(StoreTest, UpdateAfterUpdateLeavesRowCountAndOtherRows) {
  const std::string one = AddTask(SampleTask("1"));
  AddTask(SampleTask("2"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(store_.Execute(UpdateTask(one, SampleTask("v" + std::to_string(i)))));
  }
  const std::vector<TaskRecord> tasks = store_.QueryTasks(ListTasks());
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].zjName, "zjName-v2");
  EXPECT_EQ(tasks[1].zjName, "zjName-2");
}

// ------------------------------------------------------------ the values

// Values that once broke concatenated statements, or that only a byte-exact
// store keeps.
std::vector<std::string> HardValues() {
  // Covers quotes, an SQL fragment, placeholder syntax, CRLF, a 100 KiB value, bytes that are not
  // valid GBK and an embedded NUL, which the s suffix keeps so the value is three bytes long.
  return {
      "",
      "'",
      "<a href='",
      "'); DELETE FROM jza; --",
      "\"quoted\"",
      "back\\slash\\",
      "100%_like",
      "? and ?1 and :name",
      "line1\r\nline2\r\n",
      "\xD6\xD0\xCE\xC4 'GBK' \xA1\xA1",  // 中文 'GBK' (full-width space)
      "\x80 euro",
      "\xD5\xE2\xCA\xC7 \\ ' % \"",  // 这是 ...
      std::string(100 * 1024, 'q') + "'\xD6\xD0",
      // Not valid GBK: kept as the bytes themselves.
      "\xFF\xFE\x81",
      "ab\xD6",
      "\xAA\xA1 user area",
      "a\0b"s,
  };
}

TEST_F(StoreTest, EveryValueInEveryTaskColumnReadsBackExactly) {
  const std::vector<std::string> values = HardValues();
  // With 17 values and n columns, at least max(n, 17) rotations are needed so every column sees
  // every value.
  const int n = static_cast<int>(std::size(kTaskColumns));
  // Rotation r puts value (i + r) into column i, so every value lands in every
  // column while its neighbours hold other values.
  const int rotations = std::max<int>(n, static_cast<int>(values.size()));
  auto rotated = [&](int r) {
    TaskRecord t;
    // For example, column 2 in rotation 16 takes value (2 + 16) % 17 = 1.
    for (int i = 0; i < n; ++i) t.*kTaskColumns[i].field = values[(i + r) % values.size()];
    return t;
  };
  // The neighbour row must come through all the inserts and updates with its seeded values
  // unchanged.
  const std::string neighbour = AddTask(SampleTask("n"));
  for (int r = 0; r < rotations; ++r) {
    SCOPED_TRACE(r);
    TaskRecord t = rotated(r);
    t.id = AddTask(t);
    ASSERT_NE(t.id, "");
    std::vector<TaskRecord> read = store_.QueryTasks(TaskById(t.id));
    ASSERT_EQ(read.size(), 1u);
    // EXPECT_TRUE on == prints no record contents on failure, where a value may be 100 KiB long.
    EXPECT_TRUE(read[0] == t);

    // Updating writes the next rotation over it, exactly.
    TaskRecord u = rotated(r + 1);
    u.id = t.id;
    // The next rotation moves every value to another column, so an update that dropped or mixed up
    // a column would differ.
    ASSERT_TRUE(store_.Execute(UpdateTask(t.id, u)));
    read = store_.QueryTasks(TaskById(t.id));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0] == u);
  }
  TaskRecord expected = SampleTask("n");
  expected.id = neighbour;
  EXPECT_TRUE(store_.QueryTasks(TaskById(neighbour)).at(0) == expected);
  // Each rotation adds one row and updates never add any, so the count is the rotations plus the
  // neighbour.
  EXPECT_EQ(CountRows(ListTasks()), rotations + 1);
}

TEST_F(StoreTest, EveryValueInEveryTagColumnReadsBackExactly) {
  const std::vector<std::string> values = HardValues();
  const std::string task = AddTask(SampleTask("t"));
  const int n = static_cast<int>(std::size(kTagColumns));
  for (int r = 0; r < static_cast<int>(values.size()); ++r) {
    SCOPED_TRACE(r);
    TagRecord t;
    for (int i = 0; i < n; ++i) t.*kTagColumns[i].field = values[(i + r) % values.size()];
    // The owner column is set to the real task because AddTag takes the owner from its argument,
    // not from the record.
    t.zjID = task;
    t.number = AddTag(task, t);
    ASSERT_NE(t.number, "");
    // InsertTag leaves the custom-text columns unwritten, so UpdateCustomText fills them before
    // the full record is compared.
    ASSERT_TRUE(store_.Execute(UpdateCustomText(t.number, t)));
    const std::vector<TagRecord> read = store_.QueryTags(TagByNumber(t.number));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0] == t);
  }
}

TEST_F(StoreTest, TextIsUtf8ForOtherToolsAndInvalidGbkIsABlob) {
  TaskRecord t;
  t.zjName = "\xD6\xD0\xCE\xC4'x";  // 中文'x
  t.zjUrl = "\xFF\xFE";
  t.zjcharset = "gb2312";
  ASSERT_EQ(AddTask(t), "1");
  // Reads the file through the sqlite3 tool: valid GBK must be stored as UTF-8 text, the invalid
  // bytes in zjUrl as a blob, an unset column as text and id as an integer.
  const std::string out =
      Sqlite3Command(dbPath_,
                     "SELECT zjName, typeof(zjName), typeof(zjUrl), typeof(zjUrlb), zjcharset, "
                     "typeof(id) FROM jza");
  // Without the tool there is nothing to compare, so the test is skipped rather than failed.
  if (out.empty()) GTEST_SKIP() << "the sqlite3 command is not installed";
  EXPECT_EQ(out, "\xE4\xB8\xAD\xE6\x96\x87'x|text|blob|text|gb2312|integer\n");

  // The key column of jzb is named 编号 in UTF-8.
  const std::string columns = Sqlite3Command(dbPath_, "SELECT name FROM pragma_table_info('jzb')");
  EXPECT_EQ(columns.substr(0, columns.find('\n')), "\xE7\xBC\x96\xE5\x8F\xB7");
}

TEST_F(StoreTest, TextWrittenByAnotherToolIsReadAsGbk) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath_.c_str(), &db), SQLITE_OK);
  // An emoji has no GBK form: it reads as its character reference.
  const char* sql =
      "INSERT INTO jza(zjName, zjUrl, zjtime) VALUES "
      "('\xE4\xB8\xAD\xF0\x9F\x98\x80', NULL, 30)";
  // Written through a raw connection: UTF-8 text, a NULL and a bare integer, none of them through
  // TaskStore.
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  store_.Query(ListTasks());
  store_.MoveFirst();
  EXPECT_EQ(store_.Read("zjName"), "\xD6\xD0&#128512;");
  // NULL reads as an empty string.
  EXPECT_EQ(store_.Read("zjUrl"), "");
  // The integer 30 reads as its decimal text.
  EXPECT_EQ(store_.Read("zjtime"), "30");
}

// -------------------------------------------------------------- keys

TEST_F(StoreTest, StatementsWithAKeyThatIsNotANumberFail) {
  // The rows recorded before the loop must come through every failed statement unchanged.
  const std::string task = AddTask(SampleTask("1"));
  const std::string tag = AddTag(task, SampleTag("a"));
  const TaskRecord taskBefore = store_.QueryTasks(TaskById(task)).at(0);
  const TagRecord tagBefore = store_.QueryTags(TagByNumber(tag)).at(0);

  // Each key here is something other than a plain decimal integer: empty, padded with spaces,
  // fractional, hex, a bare sign, an exponent, GBK bytes, out of range or carrying SQL.
  const std::string keys[] = {"",
                              "abc",
                              "1 or 1=1",
                              "1;",
                              " 1",
                              "1 ",
                              "1.5",
                              "0x1",
                              "-",
                              "+",
                              "1e3",
                              "\xD2\xBB",
                              "99999999999999999999",
                              "1' --"};
  for (const std::string& key : keys) {
    SCOPED_TRACE("key \"" + key + "\"");
    for (const Statement& s :
         {DeleteTagsOfTask(key), DeleteTask(key), DeleteTag(key), UpdateTask(key, SampleTask("x")),
          UpdateTag(key, SampleTag("x")), UpdateCustomText(key, SampleTag("x")),
          InsertTag(key, SampleTag("x"))}) {
      // Every write with such a key fails outright instead of matching no row.
      EXPECT_FALSE(store_.Execute(s)) << s.sql;
    }
    for (const Statement& s : {TaskById(key), TagsOfTask(key), TagByNumber(key)}) {
      // A failed query leaves an empty, closed result even after an open one.
      store_.Query(ListTasks());
      // A live result is opened before each failed query so the test shows the failure also clears
      // a result already open.
      store_.MoveFirst();
      ASSERT_FALSE(store_.AtEnd());
      store_.Query(s);
      store_.MoveFirst();
      EXPECT_TRUE(store_.AtEnd()) << s.sql;
      EXPECT_EQ(store_.Read("id"), "");
      EXPECT_EQ(store_.Read("zjName"), "");
      store_.Close();
    }
  }
  // Nothing was added, changed or removed by any of the failed statements.
  EXPECT_EQ(store_.QueryTasks(ListTasks()).size(), 1u);
  EXPECT_EQ(store_.QueryTasks(TaskById(task)).at(0), taskBefore);
  EXPECT_EQ(store_.QueryTags(TagByNumber(tag)).at(0), tagBefore);
  EXPECT_EQ(CountRows(TagsOfTask(task)), 1);
}

TEST_F(StoreTest, SignedAndPaddedKeysAreNumbers) {
  AddTask(SampleTask("1"));
  AddTask(SampleTask("2"));
  EXPECT_EQ(CountRows(TaskById("2")), 1);
  // A leading plus sign or zeros still select id 2.
  EXPECT_EQ(CountRows(TaskById("+2")), 1);
  EXPECT_EQ(CountRows(TaskById("002")), 1);
  // Negative and zero keys are numbers too and just match no row.
  EXPECT_EQ(CountRows(TaskById("-1")), 0);
  EXPECT_EQ(CountRows(TaskById("0")), 0);
}

// ------------------------------------------------------ the result set

TEST_F(StoreTest, MissingTaskGivesNoRowAndEmptyReads) {
  AddTask(SampleTask("1"));
  store_.Query(TaskById("7"));
  store_.MoveFirst();
  EXPECT_TRUE(store_.AtEnd());
  EXPECT_EQ(store_.Read("zjName"), "");
  // ReadTask with no current row gives a default-constructed record.
  EXPECT_EQ(store_.ReadTask(), TaskRecord{});
  store_.MoveNext();
  EXPECT_TRUE(store_.AtEnd());
  store_.Close();
  store_.Close();  // closing a closed result does nothing
  EXPECT_TRUE(store_.AtEnd());
}

TEST_F(StoreTest, ReadMatchesColumnNamesWithoutCase) {
  AddTask(SampleTask("1"));
  AddTag("1", SampleTag("a"));
  store_.Query(TaskById("1"));
  store_.MoveFirst();
  struct Case {
    const char* column;
    const char* expected;
  } cases[] = {
      {"id", "1"},
      {"ID", "1"},
      {"Id", "1"},
      {"zjName", "zjName-1"},
      {"ZJNAME", "zjName-1"},
      {"zjcharsetb", "zjcharsetB-1"},
      {"zjcharset", "zjcharset-1"},
      {"nope", ""},
      {"", ""},
      {"zjName ", ""},
  };
  // Names are not trimmed, so "zjName " finds nothing, like an unknown or empty name.
  for (const Case& c : cases) EXPECT_EQ(store_.Read(c.column), c.expected) << c.column;

  store_.Query(TagsOfTask("1"));
  store_.MoveFirst();
  // The key column is found by its name given in GBK, although it is stored in UTF-8.
  EXPECT_EQ(store_.Read("\xB1\xE0\xBA\xC5"), "1");  // 编号 in GBK
  EXPECT_EQ(store_.Read("ZJid"), "1");
  store_.MoveNext();
  // Once past the last row every Read gives an empty string.
  EXPECT_EQ(store_.Read("ZJid"), "");  // past the end
}

TEST_F(StoreTest, QueryReplacesTheResultAndSurvivesWrites) {
  AddTask(SampleTask("1"));
  AddTask(SampleTask("2"));
  store_.Query(ListTasks());
  store_.MoveFirst();
  EXPECT_EQ(store_.Read("id"), "1");
  store_.MoveNext();

  // Writes while the result is open (a run keeps it open across fetches).
  ASSERT_TRUE(store_.Execute(UpdateTask("2", SampleTask("changed"))));
  // The open result still shows the row as it was when first read, and the task inserted here
  // never appears in it.
  ASSERT_TRUE(store_.Execute(InsertTask(SampleTask("3"))));
  EXPECT_EQ(store_.Read("zjName"), "zjName-2");
  store_.MoveNext();
  EXPECT_TRUE(store_.AtEnd());

  store_.Query(TaskById("3"));
  // Query alone leaves the cursor on the first row, without MoveFirst.
  EXPECT_EQ(store_.Read("zjName"), "zjName-3");  // the cursor starts on the first row
  store_.Query(ListTasks());
  int rows = 0;
  for (store_.MoveFirst(); !store_.AtEnd(); store_.MoveNext()) ++rows;
  EXPECT_EQ(rows, 3);
  // MoveFirst rewinds the same result to its first row.
  store_.MoveFirst();
  EXPECT_EQ(store_.Read("zjName"), "zjName-1");
}

TEST_F(StoreTest, ExecuteOfABrokenStatementFailsAndChangesNothing) {
  AddTask(SampleTask("1"));
  Statement wrongTable = DeleteTask("1");
  wrongTable.sql = "DELETE FROM nowhere WHERE id=?";
  Statement tooFewValues = InsertTask(SampleTask("x"));
  // Dropping the last bound value leaves more placeholders than values.
  tooFewValues.params.pop_back();
  for (const Statement& s : {wrongTable, tooFewValues}) EXPECT_FALSE(store_.Execute(s)) << s.sql;
  EXPECT_EQ(CountRows(ListTasks()), 1);
}

// Readers that keep rows between uses (a run keeps its tags) read again
// exactly when Generation() moved: after a write through this store or by
// another program, never after a mere read.
TEST_F(StoreTest, GenerationMovesWithEveryWriteByAnyone) {
  const std::optional<std::uint64_t> before = store_.Generation();
  ASSERT_TRUE(before);
  // Repeated reads of the counter and a Query with Close leave it unchanged.
  EXPECT_EQ(store_.Generation(), before);
  store_.Query(ListTasks());
  store_.Close();
  EXPECT_EQ(store_.Generation(), before);

  ASSERT_TRUE(store_.Execute(InsertTask(SampleTask("a"))));
  const Text id = store_.LastInsertId();
  const std::optional<std::uint64_t> mine = store_.Generation();
  EXPECT_NE(mine, before);
  EXPECT_EQ(store_.Generation(), mine);

  // A second store on the same file stands in for another program.
  TaskStore other;  // another program on the same file
  ASSERT_TRUE(other.Open(dbPath_));
  ASSERT_TRUE(other.Execute(UpdateTask(id, SampleTask("b"))));
  // A write by the other connection moves the counter seen by store_.
  const std::optional<std::uint64_t> theirs = store_.Generation();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(store_.Generation(), theirs);

  ASSERT_TRUE(store_.Begin());
  ASSERT_TRUE(store_.Execute(DeleteTask(id)));
  // The delete is rolled back, yet the counter must still move.
  store_.Rollback();
  EXPECT_NE(store_.Generation(), theirs);

  TaskStore closed;
  // A store that was never opened has no generation and returns an empty optional.
  EXPECT_FALSE(closed.Generation());
}

}  // namespace
}  // namespace xl
