// The task database under faults: transactions, the reasons given for
// failures, and the private User folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "store/task_store.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;

class SafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xl_store_safety_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    database_ = (dir_ / "User" / "MDB.mdb").string();
    ASSERT_TRUE(CreateTaskDatabase(database_));
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  static TaskRecord Task(const std::string& name) {
    TaskRecord task;
    task.zjName = name;
    return task;
  }
  static std::size_t TaskCount(TaskStore& store) { return store.QueryTasks(ListTasks()).size(); }
  static mode_t Mode(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
  }
  static void Touch(const fs::path& file, mode_t mode) {
    std::ofstream(file) << "x";
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  }

  fs::path dir_;
  std::string database_;
};

TEST_F(SafetyTest, ATransactionKeepsAllOrNothing) {
  TaskStore store;
  ASSERT_TRUE(store.Open(database_));
  ASSERT_TRUE(store.Begin());
  ASSERT_TRUE(store.Execute(InsertTask(Task("a"))));
  ASSERT_TRUE(store.Execute(InsertTag(store.LastInsertId(), TagRecord{})));
  store.Rollback();
  EXPECT_EQ(TaskCount(store), 0u);
  EXPECT_TRUE(store.QueryTags(TagsOfTask("1")).empty());

  ASSERT_TRUE(store.Begin());
  ASSERT_TRUE(store.Execute(InsertTask(Task("b"))));
  ASSERT_TRUE(store.Commit());
  EXPECT_EQ(TaskCount(store), 1u);
  store.Rollback();  // outside a transaction: nothing happens
  EXPECT_EQ(TaskCount(store), 1u);

  // A process that ends in the middle of a transaction (as when killed)
  // leaves a journal that takes its writes back at the next open.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TaskStore other;
    bool ok = other.Open(database_) && other.Begin();
    for (int i = 0; ok && i < 2000; ++i) ok = other.Execute(InsertTask(Task("half")));
    ::_exit(ok ? 0 : 1);  // no commit, no rollback, no destructor
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TaskStore reopened;
  ASSERT_TRUE(reopened.Open(database_));
  EXPECT_EQ(TaskCount(reopened), 1u);
}

TEST_F(SafetyTest, FailuresSayWhy) {
  TaskStore store;
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  };
  std::ofstream(dir_ / "garbage.mdb") << "this is no database, but long enough for a header";
  std::ofstream(dir_ / "empty.mdb");
  const Case cases[] = {
      {"missing", (dir_ / "missing.mdb").string(), "No such file or directory"},
      {"directory", dir_.string(), "Is a directory"},
      {"not a database", (dir_ / "garbage.mdb").string(), "not an SQLite 3 database"},
      {"empty file", (dir_ / "empty.mdb").string(), "not an SQLite 3 database"},
      {"below a file", (dir_ / "garbage.mdb" / "MDB.mdb").string(), "Not a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(store.Open(c.path)) << c.name;
    EXPECT_NE(store.LastError().find(c.reason), std::string::npos)
        << c.name << ": " << store.LastError();
  }

  // A database another program holds locked: the write fails, after the
  // busy wait, with SQLite's reason, and changes nothing.
  ASSERT_TRUE(store.Open(database_));
  EXPECT_EQ(store.LastError(), "");
  store.SetLockWait(std::chrono::milliseconds(200));  // kDatabaseLockWait is long for a test
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(database_.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(store.Begin());
  EXPECT_NE(store.LastError().find("locked"), std::string::npos) << store.LastError();
  // A read fails too, and says so: no rows is not all it gives.
  EXPECT_TRUE(store.QueryTags(TagsOfTask("1")).empty());
  EXPECT_EQ(store.LastError(), "database is locked");
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(TaskCount(store), 0u);
  EXPECT_EQ(store.LastError(), "");

  // A key that is not a number names that, not an SQLite message of before.
  EXPECT_FALSE(store.Execute(DeleteTask("1 or 1=1")));
  EXPECT_NE(store.LastError().find("not a number"), std::string::npos) << store.LastError();
}

TEST_F(SafetyTest, TheUserFolderIsTheOwnersAlone) {
  // A fresh database: 0600, whatever the umask.
  EXPECT_EQ(Mode(dir_ / "User" / "MDB.mdb"), 0600);

  // A folder as an older version left it: readable by everyone.
  const fs::path user = dir_ / "User";
  ASSERT_EQ(::chmod(user.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(database_.c_str(), 0644), 0);
  Touch(user / "MDB.mdb-journal", 0644);
  Touch(user / "run.lock", 0664);
  Touch(user / "script.sh", 0755);
  Touch(dir_ / "outside.txt", 0644);
  fs::create_symlink(dir_ / "outside.txt", user / "link.txt");
  fs::create_directory(user / "sub");
  ASSERT_EQ(::chmod((user / "sub").c_str(), 0755), 0);

  std::string reason;
  ASSERT_TRUE(NarrowUserFolder(dir_.string(), &reason)) << reason;
  EXPECT_EQ(Mode(user), 0700);
  for (const char* name : {"MDB.mdb", "MDB.mdb-journal", "run.lock", "script.sh", "cookies.txt"}) {
    EXPECT_EQ(Mode(user / name), 0600) << name;
  }
  EXPECT_EQ(std::filesystem::file_size(user / "cookies.txt"), 0u);  // an empty jar, made private
  // What a link points to, and folders below, are not ours to change.
  EXPECT_EQ(Mode(dir_ / "outside.txt"), 0644);
  EXPECT_EQ(Mode(user / "sub"), 0755);

  // SQLite's journal takes the database's mode.
  TaskStore store;
  ASSERT_TRUE(store.Open(database_));
  fs::remove(user / "MDB.mdb-journal");
  ASSERT_TRUE(store.Begin());
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(store.Execute(InsertTask(Task(std::string(900, 'x')))));
  ASSERT_TRUE(fs::exists(user / "MDB.mdb-journal"));
  EXPECT_EQ(Mode(user / "MDB.mdb-journal"), 0600);
  ASSERT_TRUE(store.Commit());

  // A run directory without a User folder stays as it is.
  const fs::path empty = dir_ / "empty-run";
  fs::create_directory(empty);
  EXPECT_TRUE(NarrowUserFolder(empty.string(), &reason));
  EXPECT_FALSE(fs::exists(empty / "User"));
}

}  // namespace
}  // namespace xl
