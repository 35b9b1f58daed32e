// Bad input and hostile surroundings: every refusal is clean (a message that
// says why, a non-zero exit) and leaves the run directory as it was.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "cli_support.hpp"
#include "unprivileged.hpp"

extern char** environ;

namespace xl::test {
namespace {

using Json = nlohmann::ordered_json;
using xl::testing::ChildOutcome;
using xl::testing::HandToUnprivileged;
using xl::testing::RunProgramUnprivileged;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

mode_t Mode(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

// What a refused command must leave alone.
struct Snapshot {
  explicit Snapshot(const RunDir& run)
      : database(ReadFileBytes(run.Path() / "User" / "MDB.mdb")),
        ini(ReadFileBytes(run.Path() / "cif.ini")),
        tasks(run.Cli({"tasks"}).out) {}
  bool operator==(const Snapshot&) const = default;
  std::string database, ini, tasks;
};

// xinglan-cli with its standard output on `out` (an open descriptor).
// xinglan-cli's path and then args, and the argv pointing into them.
struct CliCommandLine {
  explicit CliCommandLine(const std::vector<std::string>& args) : all{CliPath()} {
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
  }
  std::vector<std::string> all;
  std::vector<char*> argv;
};

Result RunCliTo(const std::vector<std::string>& args, int out) {
  TempDir io;
  CliCommandLine command(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (io / "err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  Result result;
  if (posix_spawn(&pid, command.argv[0], &actions, nullptr, command.argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.err = ReadFileBytes(io / "err");
  return result;
}

// A task file with many tags of every kind.
Json LargeTask(int tags) {
  Json task = {{"format", "xinglan-task"},
               {"version", 1},
               {"task", {{"zjName", U8(u8"大任务")}, {"zjUrl", "http://127.0.0.1:9/list.html"}}},
               {"tagType", U8(u8"全部")},
               {"tags", Json::array()}};
  for (int i = 0; i < tags; ++i) {
    task["tags"].push_back({{"zjbName", U8(u8"标签") + std::to_string(i)},
                            {"zjbStartStr", "<div class=\"t" + std::to_string(i) + "\">"},
                            {"zjbEndStr", "</div>"},
                            {"zjbtxt", U8(u8"真")},
                            {"zjbtxta", "4"},
                            {"zjbtxt4", U8(u8"一\r\n二\r\n三")}});
  }
  return task;
}

// xinglan-cli under the limits of a full or read-only disk: no file it writes
// may grow past fileSize bytes (when not 0; the write fails with EFBIG as on
// a full disk, SIGXFSZ ignored), and as root it runs as user `uid` (when not
// 0), for whom a file of another owner, or mode 0400, is read-only.
struct Limits {
  rlim_t fileSize = 0;
  uid_t uid = 0;
};

Result RunCliLimited(const std::vector<std::string>& args, Limits limits) {
  TempDir io;
  CliCommandLine command(args);
  const std::string out = (io / "out").string(), err = (io / "err").string();
  if (limits.uid != 0) {  // the child's files must be its own
    EXPECT_EQ(::chown(io.Path().c_str(), limits.uid, limits.uid), 0);
  }
  // Opened here: the user the child becomes may not reach it by its path.
  const xl::testing::ProgramFile program(command.argv[0]);
  EXPECT_TRUE(program.IsOpen()) << program.Error();
  const pid_t pid = ::fork();
  if (pid == 0) {  // only async-signal-safe calls from here on
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) {
      ::_exit(126);
    }
    if (limits.fileSize != 0) {
      const rlimit limit{limits.fileSize, limits.fileSize};
      if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(126);
      }
    }
    if (limits.uid != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(limits.uid) != 0 || ::setuid(limits.uid) != 0)) {
      ::_exit(126);
    }
    program.Exec(command.argv.data(), environ);
    ::_exit(127);
  }
  Result result;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = ReadFileBytes(io / "out");
  result.err = ReadFileBytes(io / "err");
  return result;
}

TEST(CliImport, IsAllOrNothingWhenKilledOrInterrupted) {
  RunDir run;
  run.Import(DemoTask("http://127.0.0.1:9"));
  // The most tags a task file may hold.
  WriteFileBytes(run.Path() / "large.json", LargeTask(10000).dump());
  const fs::path journal = run.Path() / "User" / "MDB.mdb-journal";
  // Runs that ended by the signal, killed and interrupted: a run that
  // finished before its signal shows nothing of how a signal is handled.
  int killed = 0, interrupted = 0;
  for (int signal : {SIGKILL, SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    const Snapshot before(run);
    // The snapshot's read rolled back a hot journal; one a killed import left
    // before syncing it is not hot, and SQLite leaves it until the next write.
    fs::remove(journal);
    TempDir io;
    Child child({CliPath(), "--dir", run.Dir(), "import", (run.Path() / "large.json").string()},
                io / "out", io / "err");
    // The transaction is under way once SQLite's journal is there.
    int code = -1;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (code == -1 && !fs::exists(journal) && std::chrono::steady_clock::now() < deadline) {
      code = child.Wait(0ms);
    }
    if (code == -1) {
      child.Signal(signal);
      code = child.Wait();
    }
    if (code == 0) {  // finished before the signal: then all of it is there
      std::string id = ReadFileBytes(io / "out");
      id.pop_back();
      EXPECT_EQ(Json::parse(run.Cli({"export", id}).out)["tags"].size(), 10000u);
      continue;
    }
    EXPECT_EQ(code, 128 + signal);
    if (code == 128 + signal) ++(signal == SIGKILL ? killed : interrupted);
    EXPECT_EQ(ReadFileBytes(io / "out"), "");
    if (signal == SIGKILL) {
      // The journal that takes the import back is as private as the database.
      if (fs::exists(journal)) {
        EXPECT_EQ(Mode(journal), 0600);
      }
    } else {
      EXPECT_TRUE(Contains(ReadFileBytes(io / "err"), U8(u8"导入已中断，未作任何改动")))
          << ReadFileBytes(io / "err");
    }
    EXPECT_EQ(run.Cli({"tasks"}).out, before.tasks);
    EXPECT_EQ(ReadFileBytes(run.Path() / "cif.ini"), before.ini);
  }
  EXPECT_GE(killed, 1);
  EXPECT_GE(interrupted, 1);
}

TEST(CliImport, RefusesWhatItCannotTakeAndSaysWhy) {
  RunDir run;
  Json demo = DemoTask("http://127.0.0.1:9");
  demo["tagType"] = U8(u8"内容");
  run.Import(demo);
  const Snapshot before(run);
  WriteFileBytes(run.Path() / "plain", "x");

  const std::string head = R"({"format":"xinglan-task","version":1,)";
  struct Case {
    std::string name, bytes, says;
  };
  const std::vector<Case> files = {
      {"misspelt task key", head + R"("task":{"zjNmae":"a"}})", U8(u8"未知的键：task.zjNmae")},
      {"unknown top key", head + R"("task":{"zjName":"a"},"tag":[]})", U8(u8"未知的键：tag")},
      {"unknown tag key", head + R"("task":{"zjName":"a"},"tags":[{"zjbName":"t"},{"name":"u"}]})",
       U8(u8"未知的键：tags[1].name")},
      {"no task name", head + R"("task":{"zjUrl":"a"}})", "task.zjName"},
      {"empty task name", head + R"("task":{"zjName":""}})", "task.zjName"},
      {"blank task name", head + R"("task":{"zjName":" \t "}})", U8(u8"任务名称不能留空")},
      {"full-width blank task name", head + R"("task":{"zjName":"\u3000 \u3000"}})",
       U8(u8"任务名称不能留空")},
      {"100000 nested arrays",
       head + R"("task":{"zjName":"a"},"tags":)" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       U8(u8"嵌套过深")},
      {"nine levels", head + R"("task":{"zjName":"a"},"tags":[[[[[[[[]]]]]]]]})", U8(u8"嵌套过深")},
      // Brackets inside a text are no nesting.
      {"brackets in a text",
       head + R"("task":{"zjName":"[[[[[[[[[[\"{{{{{{{{{{"},"tags":[{"zjbName":null}]})",
       U8(u8"tags[0].zjbName 不是字符串")},
      // The last of two keys would win without a word.
      {"a top key twice", head + R"("task":{"zjName":"a"},"task":{"zjName":"b"}})",
       U8(u8"重复的键：task")},
      {"a task key twice", head + R"("task":{"zjName":"a","zjUrl":"u","zjName":"b"}})",
       U8(u8"重复的键：task.zjName")},
      {"a tag key twice",
       head + R"("task":{"zjName":"a"},"tags":[{"zjbName":"t"},{"zjbName":"u","zjbName":"v"}]})",
       U8(u8"重复的键：tags[1].zjbName")},
      // Fields that go into line-based files: a line break writes lines,
      // keys or sections of its own there.
      {"tagType writing into cif.ini",
       head + R"("task":{"zjName":"a"},"tagType":"all\r\n1key=all\r\n[other]\r\nx=1"})",
       U8(u8"tagType 含有控制字符")},
      {"prefix with a line break", head + R"("task":{"zjName":"a","zjprefix":"http://h/\n"}})",
       U8(u8"task.zjprefix 含有控制字符")},
      {"suffix with a tab", head + R"("task":{"zjName":"a","zjsuffix":"\t"}})",
       U8(u8"task.zjsuffix 含有控制字符")},
      {"list address with a lone CR",
       head + R"("task":{"zjName":"a","zjUrl":"http://h/1\r\nhttp://h/2\rx"}})",
       U8(u8"task.zjUrl 含有控制字符")},
      {"list address with a lone LF among CR LF lines",
       head + R"("task":{"zjName":"a","zjUrl":"http://h/1\r\nhttp://h/2\nx"}})",
       U8(u8"task.zjUrl 含有控制字符")},
      {"more tags than an import takes",
       head + R"("task":{"zjName":"a"},"tags":[)" +
           [] {
             std::string tags = "{}";
             for (int i = 0; i < 10000; ++i) tags += ",{}";
             return tags;
           }() +
           "]}",
       U8(u8"标签太多（最多 10000 个）")},
  };
  for (const Case& c : files) {
    WriteFileBytes(run.Path() / "bad.json", c.bytes);
    Result result = run.Cli({"import", (run.Path() / "bad.json").string()});
    EXPECT_EQ(result.code, 3) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_TRUE(Contains(result.err, c.says)) << c.name << ": " << result.err;
  }

  const std::vector<Case> paths = {
      {"directory", run.Dir(), "Is a directory"},
      {"missing", (run.Path() / "missing.json").string(), "No such file or directory"},
      {"below a file", (run.Path() / "plain" / "x.json").string(), "Not a directory"},
  };
  for (const Case& c : paths) {
    Result result = run.Cli({"import", c.bytes});
    EXPECT_EQ(result.code, 3) << c.name;
    EXPECT_TRUE(Contains(result.err, U8(u8"无法读取任务文件：") + c.bytes)) << result.err;
    EXPECT_TRUE(Contains(result.err, c.says)) << c.name << ": " << result.err;
  }
  // Larger than an import takes: refused unread (a sparse file).
  const fs::path large = run.Path() / "large.json";
  WriteFileBytes(large, "");
  fs::resize_file(large, (64u << 20) + 1);
  Result tooLarge = run.Cli({"import", large.string()});
  EXPECT_EQ(tooLarge.code, 3);
  EXPECT_TRUE(Contains(tooLarge.err, U8(u8"文件超过 64 MB"))) << tooLarge.err;

  // A file its reader may not read (as root too: read by an unprivileged
  // user, to whom the run directory is handed).
  fs::path locked = run.Path() / "locked.json";
  WriteFileBytes(locked, demo.dump());
  ::chmod(locked.c_str(), 0);
  HandToUnprivileged(run.Path());
  const ChildOutcome unreadable =
      RunProgramUnprivileged({CliPath(), "--dir", run.Dir(), "import", locked.string()});
  EXPECT_EQ(unreadable.code, 3) << unreadable.output;
  EXPECT_TRUE(Contains(unreadable.output, "Permission denied")) << unreadable.output;
  EXPECT_EQ(Snapshot(run), before);

  // Line breaks between the list addresses are the field's own.
  demo["task"]["zjUrl"] = "http://h/1\r\nhttp://h/2";
  EXPECT_NE(run.Import(demo), "");
}

// The checkout may live in a folder the unprivileged user cannot enter
// (root's home, or one mktemp -d made): a program there still starts as that
// user, a binary and a "#!" script alike, and one that cannot be opened is
// not started, with the reason.
TEST(CliUnprivileged, ProgramsStartFromAFolderTheirUserCannotEnter) {
  const TempDir hidden;  // mode 0700, this process's own
  ASSERT_EQ(Mode(hidden.Path()), 0700u);
  RunDir run;
  run.Import(DemoTask("http://127.0.0.1:9"));
  const std::string tasks = run.Cli({"tasks"}).out;
  ASSERT_NE(tasks, "");
  HandToUnprivileged(run.Path());
  fs::copy_file(CliPath(), hidden / "xinglan-cli");
  WriteFileBytes(hidden / "script", "#!/bin/sh\necho \"$# $1\"\n");
  for (const char* name : {"xinglan-cli", "script"}) {
    fs::permissions(hidden / name, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string output;
  };
  const Case cases[] = {
      {"binary", {(hidden / "xinglan-cli").string(), "--dir", run.Dir(), "tasks"}, 0, tasks},
      {"script", {(hidden / "script").string(), "one"}, 0, "1 one\n"},
      {"missing",
       {(hidden / "missing").string()},
       -1,
       "cannot open the program " + (hidden / "missing").string() +
           ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const ChildOutcome result = RunProgramUnprivileged(c.args);
    EXPECT_EQ(result.code, c.code) << c.name << ": " << result.output;
    EXPECT_EQ(result.output, c.output) << c.name;
  }
}

TEST(CliOutput, OutputThatCannotBeWrittenIsAnError) {
  RunDir run;
  std::string id = run.Import(DemoTask("http://127.0.0.1:9"));
  WriteFileBytes(run.Path() / "task.json", DemoTask("http://127.0.0.1:9").dump());
  const Snapshot before(run);

  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);  // nobody reads: a write gives EPIPE (SIGPIPE ignored)
  const std::pair<int, std::string> outputs[] = {{full, "No space left on device"},
                                                 {pipeEnds[1], "Broken pipe"}};
  const std::vector<std::vector<std::string>> commands = {
      {"export", id}, {"tasks"}, {"import", (run.Path() / "task.json").string()}};
  for (const auto& [fd, reason] : outputs) {
    for (std::vector<std::string> command : commands) {
      SCOPED_TRACE(command[0] + " to " + reason);
      command.insert(command.begin(), {"--dir", run.Dir()});
      Result result = RunCliTo(command, fd);
      EXPECT_EQ(result.code, 3);
      EXPECT_TRUE(Contains(result.err, U8(u8"无法写出结果（标准输出）：") + reason)) << result.err;
    }
    Result help = RunCliTo({"--help"}, fd);
    EXPECT_EQ(help.code, 3) << reason;
    EXPECT_TRUE(Contains(help.err, U8(u8"无法写出帮助（标准输出）"))) << help.err;
  }
  ::close(full);
  ::close(pipeEnds[1]);
  // An import whose id could not be printed was taken back.
  EXPECT_EQ(Snapshot(run), before);
}

TEST(CliMessages, DatabaseProblemsNameTheirReason) {
  RunDir run;
  run.Import(DemoTask("http://127.0.0.1:9"));
  WriteFileBytes(run.Path() / "task.json", DemoTask("http://127.0.0.1:9").dump());
  const Snapshot before(run);

  // Another program is writing to the database: the import waits, then gives
  // up with SQLite's reason and changes nothing.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((run.Path() / "User" / "MDB.mdb").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  Result locked = run.Cli({"import", (run.Path() / "task.json").string()});
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(locked.code, 3);
  EXPECT_EQ(locked.out, "");
  EXPECT_TRUE(Contains(locked.err, U8(u8"无法写入数据库：database is locked"))) << locked.err;
  EXPECT_TRUE(Contains(locked.err, U8(u8"未作任何改动"))) << locked.err;
  EXPECT_EQ(Snapshot(run), before);

  // A damaged database: the commands say what is wrong with it, init says
  // what to do about it and leaves it alone.
  const fs::path database = run.Path() / "User" / "MDB.mdb";
  WriteFileBytes(database, "not a database at all, though as long as a header");
  Result tasks = run.Cli({"tasks"});
  EXPECT_EQ(tasks.code, 1);
  EXPECT_TRUE(Contains(tasks.err, U8(u8"连接数据库失败！（file is not an SQLite 3 database）")))
      << tasks.err;
  Result init = RunCli({"init", run.Dir()});
  EXPECT_EQ(init.code, 3);
  EXPECT_TRUE(Contains(init.err, "file is not an SQLite 3 database")) << init.err;
  EXPECT_TRUE(Contains(init.err, U8(u8"请先把它移到别处"))) << init.err;
  EXPECT_EQ(ReadFileBytes(database), "not a database at all, though as long as a header");
}

TEST(CliImport, ASettingThatCannotBeSavedTakesTheImportBack) {
  RunDir run;
  run.Import(DemoTask("http://127.0.0.1:9"));
  const std::string tasks = run.Cli({"tasks"}).out;
  fs::create_directory(run.Path() / "cif.ini");  // in the way of the tag-type setting
  Json task = DemoTask("http://127.0.0.1:9");
  task["tagType"] = U8(u8"内容");
  WriteFileBytes(run.Path() / "task.json", task.dump());
  Result result = run.Cli({"import", (run.Path() / "task.json").string()});
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(Contains(result.err, U8(u8"无法写入 cif.ini："))) << result.err;
  EXPECT_TRUE(Contains(result.err, U8(u8"导入已撤销，未作任何改动"))) << result.err;
  EXPECT_EQ(run.Cli({"tasks"}).out, tasks);
}

// Always runs, also as root and without the right to mount: the full disk is
// a cap on the size of every file the import writes, the read-only one a
// database file its user may only read.
TEST(CliMessages, AFullOrReadOnlyDiskIsReportedAndChangesNothing) {
  RunDir run;
  run.Import(DemoTask("http://127.0.0.1:9"));
  const fs::path database = run.Path() / "User" / "MDB.mdb";
  WriteFileBytes(run.Path() / "large.json", LargeTask(3000).dump());
  WriteFileBytes(run.Path() / "small.json", DemoTask("http://127.0.0.1:9").dump());
  const uid_t user = ::geteuid() == 0 ? xl::testing::kUnprivilegedId : 0;
  HandToUnprivileged(run.Path());
  auto cli = [&run, user](std::vector<std::string> args, rlim_t fileSize) {
    args.insert(args.begin(), {"--dir", run.Dir()});
    return RunCliLimited(args, {fileSize, user});
  };
  const Snapshot before(run);

  // Full: no file may grow past the database's present size.
  Result full = cli({"import", (run.Path() / "large.json").string()},
                    static_cast<rlim_t>(fs::file_size(database)));
  EXPECT_EQ(full.code, 3);
  EXPECT_EQ(full.out, "");
  EXPECT_TRUE(Contains(full.err, "database or disk is full") || Contains(full.err, "disk I/O"))
      << full.err;
  EXPECT_TRUE(Snapshot(run) == before) << run.Cli({"tasks"}).out;

  // Read-only: the database may be read, not written.
  ASSERT_EQ(::chmod(database.c_str(), 0400), 0);
  Result readOnly = cli({"import", (run.Path() / "small.json").string()}, 0);
  EXPECT_EQ(readOnly.code, 3);
  EXPECT_EQ(readOnly.out, "");
  EXPECT_TRUE(Contains(readOnly.err, "readonly database")) << readOnly.err;
  EXPECT_EQ(cli({"tasks"}, 0).out, before.tasks);
  ASSERT_EQ(::chmod(database.c_str(), 0600), 0);
  EXPECT_TRUE(Snapshot(run) == before) << run.Cli({"tasks"}).out;
}

// Each refusal is the whole Chinese message: the parser's English words
// (kept, translated or not) would not match.
TEST(CliParser, SpeaksChineseAndABadIdIsABadCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"run", "abc"}, U8(u8"任务编号必须是数字：abc")},
      {{"export", "1x"}, U8(u8"任务编号必须是数字：1x")},
      {{"export", "-1"}, U8(u8"任务编号必须是数字：-1")},
      {{"export"}, U8(u8"缺少必需的参数：ID")},
      {{}, U8(u8"缺少命令（init、tasks、run、export、import、oem 等）")},
      {{"--bogus", "tasks"}, U8(u8"无法识别的参数：--bogus")},
      {{"tasks", "extra"}, U8(u8"无法识别的参数：extra")},
      // After the command, --dir is no option of it.
      {{"tasks", "--dir"}, U8(u8"无法识别的参数：--dir")},
      {{"--dir"}, U8(u8"选项 --dir 后面缺少值")},
      {{"run", "1", "--full"}, U8(u8"选项 --full 需要同时给出 --dry-run")},
  };
  for (const Case& c : cases) {
    Result result = RunCli(c.args);
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    EXPECT_EQ(result.code, 2) << line;
    EXPECT_EQ(result.out, "") << line;
    EXPECT_EQ(result.err,
              "xinglan-cli: " + c.says + "\n" + U8(u8"运行 xinglan-cli --help 查看用法。\n"))
        << line;
  }
}

// Every line of the help is Chinese but for names the user types: none of the
// parser's own English words is left, the --version line included.
TEST(CliParser, HelpIsChinese) {
  const std::vector<std::vector<std::string>> helps = {
      {"--help"},           {"init", "--help"},   {"tasks", "--help"},
      {"run", "--help"},    {"doubts", "--help"}, {"export", "--help"},
      {"import", "--help"}, {"oem", "--help"},    {"schedule", "--help"}};
  const char* english[] = {"Display",
                           "Print",
                           "Usage",
                           "Options",
                           "OPTIONS",
                           "Subcommand",
                           "SUBCOMMAND",
                           "Positionals",
                           "REQUIRED",
                           "TEXT",
                           "Needs",
                           "Excludes",
                           "version information",
                           "help message"};
  for (const std::vector<std::string>& args : helps) {
    Result help = RunCli(args);
    EXPECT_EQ(help.code, 0) << args[0];
    EXPECT_TRUE(Contains(help.out, U8(u8"显示本帮助并退出"))) << help.out;
    for (const char* word : english)
      EXPECT_FALSE(Contains(help.out, word)) << word << "\n" << help.out;
  }
  Result help = RunCli({"--help"});
  EXPECT_TRUE(Contains(help.out, U8(u8"用法: xinglan-cli"))) << help.out;
  EXPECT_TRUE(Contains(help.out, U8(u8"--version                   显示版本号并退出"))) << help.out;
  EXPECT_TRUE(Contains(RunCli({"run", "--help"}).out, U8(u8"用法: xinglan-cli run")));
}

TEST(CliPrivacy, TheUserFolderIsTheOwnersAloneAlsoInAnOlderRunDirectory) {
  TempDir dir;
  const std::string runDir = (dir / "run").string();
  const mode_t oldMask = ::umask(022);
  Result init = RunCli({"init", runDir});
  ::umask(oldMask);
  ASSERT_EQ(init.code, 0) << init.err;
  const fs::path user = fs::path(runDir) / "User";
  EXPECT_EQ(Mode(user), 0700);
  EXPECT_EQ(Mode(user / "MDB.mdb"), 0600);
  EXPECT_EQ(Mode(user / "cookies.txt"), 0600);

  // As an older version left it.
  ASSERT_EQ(::chmod(user.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((user / "MDB.mdb").c_str(), 0644), 0);
  fs::remove(user / "cookies.txt");
  WriteFileBytes(user / "run.lock", "");
  ASSERT_EQ(::chmod((user / "run.lock").c_str(), 0644), 0);
  ASSERT_EQ(RunCli({"--dir", runDir, "tasks"}).code, 0);
  EXPECT_EQ(Mode(user), 0700);
  for (const char* name : {"MDB.mdb", "cookies.txt", "run.lock"}) {
    EXPECT_EQ(Mode(user / name), 0600) << name;
  }

  // `doubts` reads the journal beside the login data without opening the
  // database: it narrows the folder all the same.
  WriteFileBytes(user / "publish.journal", "U 10 http://h/1\n");
  for (const char* name : {"MDB.mdb", "publish.journal"}) {
    ASSERT_EQ(::chmod((user / name).c_str(), 0644), 0);
  }
  ASSERT_EQ(::chmod(user.c_str(), 0755), 0);
  const Result doubts = RunCli({"--dir", runDir, "doubts"});
  ASSERT_EQ(doubts.code, 0) << doubts.err;
  EXPECT_TRUE(doubts.out.starts_with("http://h/1\t")) << doubts.out;
  EXPECT_EQ(Mode(user), 0700);
  for (const char* name : {"MDB.mdb", "publish.journal"}) {
    EXPECT_EQ(Mode(user / name), 0600) << name;
  }
}

TEST(DemoSiteTool, RefusesAPortInUse) {
  DemoSite site;
  Result second;
  {
    TempDir io;
    Child child({std::string(XL_BINARY_DIR) + "/bin/xinglan-demo-site", "--port",
                 std::to_string(site.Port())},
                io / "out", io / "err");
    second.code = child.Wait(30s);
    second.err = ReadFileBytes(io / "err");
  }
  EXPECT_NE(second.code, 0);
  EXPECT_NE(second.code, -1);  // refused at once, not serving alongside
  EXPECT_TRUE(Contains(second.err, U8(u8"端口已被占用"))) << second.err;
  EXPECT_FALSE(site.Published().is_null());  // the first one still answers
}

}  // namespace
}  // namespace xl::test
