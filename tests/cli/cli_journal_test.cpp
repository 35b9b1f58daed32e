// xinglan-cli under faults: runs ended at random instants, run records that
// cannot be written, articles in doubt, a run directory with an owner, and
// the dry run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "cli_support.hpp"
#include "crc32.hpp"
#include "engine/run_dir_lock.hpp"
#include "text/encoding.hpp"
#include "text/paths.hpp"
#include "unprivileged.hpp"

namespace xl::test {
namespace {

using xl::testing::ChildOutcome;
using xl::testing::HandToUnprivileged;
using xl::testing::RunProgramUnprivileged;

std::string PublishedLogLine(const std::string& address) {
  return "采集页面地址： " + address + "采集并发布成功\r\n";
}

// A record as the oldest version wrote it (no time, no checksum): still read.
std::string JournalRecord(char kind, const std::string& address) {
  return std::string(1, kind) + " " + std::to_string(address.size()) + " " + address + "\n";
}

std::uint32_t Crc(std::string_view bytes) {
  return xl::testing::Crc32(bytes);
}

// A record as this version writes it: its time, for a doubt how much of its
// POST went, the address (GBK) with line breaks and backslashes escaped.
std::string TimedRecord(char kind, const std::string& address, std::int64_t time,
                        std::int64_t sent = -1, std::int64_t total = -1) {
  std::string escaped;
  for (const char c : address) {
    escaped += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  std::string head = std::string(1, kind) + "@" + std::to_string(time);
  if (kind == 'D') head += "," + std::to_string(sent) + "," + std::to_string(total);
  head += " " + std::to_string(escaped.size()) + " " + escaped;
  char check[9];
  std::snprintf(check, sizeof check, "%08x", Crc(head));
  return head + " " + check + "\n";
}

// A record as the version before wrote it: a checksum, no time.
std::string EarlierRecord(char kind, const std::string& address) {
  std::string head = JournalRecord(kind, address);
  head.pop_back();
  char check[9];
  std::snprintf(check, sizeof check, "%08x", Crc(head));
  return head + " " + check + "\n";
}

// The addresses `doubts` lists, in order: the first field of each line.
std::vector<std::string> ListedAddresses(const std::string& out) {
  std::vector<std::string> addresses;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    addresses.push_back(line.substr(0, line.find('\t')));
    start = end + 1;
  }
  return addresses;
}

// `doubts`'s line for an article of an older version's journal.
std::string OldDoubtLine(const std::string& address) {
  return address + U8(u8"\t时间不明\t旧版记录，不知道发布请求是否已经发出\n");
}

fs::path JournalFile(const RunDir& run) {
  return run.Path() / "User" / "publish.journal";
}

// How often the back end received each title.
std::map<std::string, int> PostsByTitle(const DemoSite& site) {
  std::map<std::string, int> posts;
  for (const auto& article : site.Published()) ++posts[article.at("title").get<std::string>()];
  return posts;
}

// The back end received `titles` different articles (when not 0), each once.
void ExpectEachPostedOnce(const DemoSite& site, std::size_t titles = 0) {
  const std::map<std::string, int> posts = PostsByTitle(site);
  if (titles != 0) {
    EXPECT_EQ(posts.size(), titles);
  }
  for (const auto& [title, count] : posts) EXPECT_EQ(count, 1) << title;
}

// Runs ended by kill -9, by SIGHUP (the terminal closed) and by a double
// Ctrl-C at random instants, with the network settings of the parameter
// (xinglan.ini) and its back end: one that takes 30 ms per post (120 ms with
// four at once), one that stores each post and answers after the run's 10 s
// limit, and a host that wants a gap between requests. Whatever the
// instant, no article is posted twice, every article is either published in
// 日志.log or listed by `doubts`, and the log stays valid GBK.
struct Ending {
  const char* name;
  const char* settings;  // xinglan.ini's [network] lines
  const char* backEnd;   // before /admin/publish
  int articles = 20;
  int rounds = 3;
  int endings = 12;
  int latestMs = 350;  // the signal comes 20 ms to this late
};

void PrintTo(const Ending& e, std::ostream* out) {
  *out << e.name;
}

class CliKill : public ::testing::TestWithParam<Ending> {};

INSTANTIATE_TEST_SUITE_P(
    Settings, CliKill,
    ::testing::Values(Ending{"Defaults", "", "/slow/30"},
                      Ending{"Sequential", "fetch_ahead=1", "/slow/30"},
                      Ending{"FourPublishesAtOnce", "publishes_at_once=4", "/slow/120"},
                      // Every POST is in doubt; the last run meets at most one
                      // article not in doubt yet, each a 10 s time-out.
                      Ending{"BackEndAnswersAfterTheLimit", "", "/slow/11000", 3, 1, 4, 350},
                      Ending{"HostGap", "host_gap_ms=150", "/slow/30", 12, 2, 10, 1500}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST_P(CliKill, NoArticleIsPostedTwiceOrForgottenWhereverTheRunEnds) {
  const Ending e = GetParam();
  const int kArticles = e.articles;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int doubtsSeen = 0;

  for (int round = 0; round < e.rounds; ++round) {
    // Pages 5 ms away: far enough that the run fetches ahead.
    DemoSite site({"--articles", std::to_string(kArticles), "--delay-ms", "5"});
    RunDir run;
    auto task = DemoTask(site.Base());
    task["task"]["zjUrl"] = site.Base() + "/bench/list.html";
    // Four posts at once each take four times as long: the run lasts as
    // long, so the endings fall among posts under way.
    task["task"]["zjposturl"] = site.Base() + e.backEnd + "/admin/publish";
    const std::string id = run.Import(task);
    WriteFileBytes(run.Path() / "xinglan.ini", std::string("[network]\r\n") + e.settings + "\r\n");
    TempDir io;

    for (int k = 0; k < e.endings; ++k) {
      Child child({CliPath(), "--dir", run.Dir(), "run", id}, io / "out", io / "err");
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(20, e.latestMs)(random)));
      switch (k % 3) {
        case 0:
          child.Signal(SIGKILL);
          break;
        case 1:
          child.Signal(SIGHUP);
          break;
        default:
          child.Signal(SIGINT);
          std::this_thread::sleep_for(
              std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
          child.Signal(SIGINT);
          break;
      }
      const int code = child.Wait(60s);
      ASSERT_NE(code, -1) << "the run did not end";
      // 129 and 130 also when the signal came before the program took it over.
      EXPECT_TRUE(code == 0 || code == 129 || code == 130 || code == 137) << code;
    }
    // One run to its end: everything not in doubt gets published.
    Result last = run.Cli({"run", id});
    ASSERT_EQ(last.code, 0) << last.err;
    // Posts the back end still holds store themselves once it answers.
    if (std::string_view(e.backEnd) == "/slow/11000") std::this_thread::sleep_for(12s);

    std::map<std::string, int> posts = PostsByTitle(site);
    const std::string log = ReadFileBytes(run.LogFile());
    EXPECT_TRUE(IsValidGbk(log));
    Result doubts = run.Cli({"doubts"});
    ASSERT_EQ(doubts.code, 0) << doubts.err;
    const std::vector<std::string> listed = ListedAddresses(doubts.out);
    const std::set<std::string> inDoubt(listed.begin(), listed.end());
    doubtsSeen += static_cast<int>(inDoubt.size());
    for (int n = 1; n <= kArticles; ++n) {
      const std::string address = site.Base() + "/bench/article/" + std::to_string(n) + ".html";
      const int posted = posts[U8(u8"压力测试文章 ") + std::to_string(n)];
      const bool published = log.find(PublishedLogLine(address)) != std::string::npos;
      const bool doubt = inDoubt.count(address) != 0;
      EXPECT_LE(posted, 1) << address;
      EXPECT_TRUE(published != doubt)
          << address << " published " << published << " doubt " << doubt;
      if (published) {
        EXPECT_EQ(posted, 1) << address;
      }
      // Published once in the log, never twice.
      EXPECT_EQ(log.find(PublishedLogLine(address)), log.rfind(PublishedLogLine(address)));
    }
  }
  RecordProperty("doubts", doubtsSeen);
}

// A stop signal while the first of two tasks due in the same minute posts:
// the second never starts (no login, no post), and the program does not walk
// the 5,000 entries due after it either; it ends once the article under way has.
TEST(CliKillSchedule, SigtermDuringATimedRunStartsNoOtherTaskDueInTheSameMinute) {
  DemoSite site;
  RunDir run;
  auto slow = DemoTask(site.Base());
  slow["task"]["zjposturl"] = site.Base() + "/slow/1500/admin/publish";
  const std::string first = run.Import(slow);
  auto other = DemoTask(site.Base());
  other["task"]["zjUrl"] = site.Base() + "/list/3.html";  // articles the first has not met
  const std::string second = run.Import(other);
  std::string schedule = first + "|2时30分";  // narrow literals are GBK, as time.cif is
  for (int i = 0; i < 5000; ++i) schedule += "\r\n" + second + "|2时30分";
  WriteFileBytes(run.Path() / "time.cif", schedule);
  TempDir io;
  Child child({CliPath(), "--dir", run.Dir(), "schedule", "--at", "2:30"}, io / "out", io / "err");
  ASSERT_TRUE(WaitForText(io / "out", U8(u8"发布内容中"))) << ReadFileBytes(io / "err");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(20s), 0) << ReadFileBytes(io / "err");

  const std::string out = ReadFileBytes(io / "out");
  EXPECT_EQ(Count(out, U8(u8"正在登陆后台")), 1) << out;
  EXPECT_EQ(Count(out, U8(u8"采集页面地址 ")), 1) << out;
  EXPECT_EQ(site.Published().size(), 1u);
  EXPECT_NE(ReadFileBytes(io / "err").find(U8(u8"定时运行已按停止请求结束")), std::string::npos);
}

// Another program commits a change to the task database during a run, then
// holds it with BEGIN EXCLUSIVE for longer than a run waits for a lock. The
// run stops before the next POST with exit 7 and SQLite's reason; nothing
// goes out with its placeholders unfilled, nothing is left in doubt, and the
// next run posts the rest, each article once.
TEST(CliKillStore, ADatabaseLockedDuringTheRunStopsItBeforeThePostWithExit7) {
  DemoSite site;
  RunDir run;
  auto task = DemoTask(site.Base());
  task["task"]["zjtime"] = "1";  // room to take the lock between two articles
  const std::string id = run.Import(task);
  TempDir io;
  Child child({CliPath(), "--dir", run.Dir(), "run", id}, io / "out", io / "err");
  ASSERT_TRUE(WaitForText(io / "out", U8(u8"采集并发布成功")));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((run.Path() / "User" / "MDB.mdb").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);  // the run may be reading at this instant
  ASSERT_EQ(sqlite3_exec(other, "UPDATE jza SET zjName=zjName||'x'; BEGIN EXCLUSIVE", nullptr,
                         nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(other);
  const int code = child.Wait(30s);  // the lock is held until the run has ended
  sqlite3_exec(other, "ROLLBACK; UPDATE jza SET zjtime='0'", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  const std::string err = ReadFileBytes(io / "err");
  EXPECT_EQ(code, 7) << err;
  EXPECT_NE(err.find(U8(u8"任务数据库无法读取，任务已停止：database is locked")), std::string::npos)
      << err;
  EXPECT_NE(ReadFileBytes(io / "out").find(U8(u8"任务数据库无法读取")), std::string::npos);
  const auto published = site.Published();
  EXPECT_GE(published.size(), 1u);
  EXPECT_LT(published.size(), 8u);
  for (const auto& article : published) {
    EXPECT_EQ(article.dump().find(U8(u8"[标签:")), std::string::npos) << article.dump();
  }
  EXPECT_EQ(run.Cli({"doubts"}).out, "");

  Result again = run.Cli({"run", id});
  EXPECT_EQ(again.code, 0) << again.err;
  ExpectEachPostedOnce(site, 8);
}

// A journal with three articles in doubt and a damaged line after the first
// (as a disk fault or a hand edit leaves it): all three stay in doubt, the
// run says the journal was damaged, and posts only the other articles.
TEST(CliKillJournal, ADamagedJournalForgetsNoDoubtAfterTheDamage) {
  DemoSite site({"--articles", "5"});
  RunDir run;
  auto task = DemoTask(site.Base());
  task["task"]["zjUrl"] = site.Base() + "/bench/list.html";
  const std::string id = run.Import(task);
  const auto address = [&](int n) {
    return site.Base() + "/bench/article/" + std::to_string(n) + ".html";
  };
  WriteFileBytes(JournalFile(run), JournalRecord('U', address(1)) + "U 3x garbage\n" +
                                       JournalRecord('U', address(2)) +
                                       JournalRecord('U', address(3)));
  const std::string doubts =
      OldDoubtLine(address(1)) + OldDoubtLine(address(2)) + OldDoubtLine(address(3));
  Result listed = run.Cli({"doubts"});
  EXPECT_EQ(listed.out, doubts);
  EXPECT_NE(listed.err.find(U8(u8"字节损坏，已跳过")), std::string::npos) << listed.err;

  Result result = run.Cli({"run", id});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.out.find(U8(u8"字节损坏，已跳过")), std::string::npos) << result.out;
  EXPECT_EQ(PostsByTitle(site),
            (std::map<std::string, int>{{U8(u8"压力测试文章 4"), 1}, {U8(u8"压力测试文章 5"), 1}}));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_NE(result.out.find(U8(u8"发布结果未知，未重复发布：") + address(n)), std::string::npos)
        << result.out;
  }
  EXPECT_EQ(run.Cli({"doubts"}).out, doubts);
}

// A second Ctrl-C while the back end is still answering a POST: the program
// ends at once, and the article is in doubt, neither forgotten nor posted again.
TEST(CliDoubts, ASecondCtrlCDuringAPostLeavesTheArticleInDoubt) {
  DemoSite site;
  RunDir run;
  auto task = DemoTask(site.Base());
  task["task"]["zjposturl"] = site.Base() + "/slow/2000/admin/publish";
  const std::string id = run.Import(task);
  TempDir io;
  const std::time_t started = std::time(nullptr);
  Child child({CliPath(), "--dir", run.Dir(), "run", id}, io / "out", io / "err");
  ASSERT_TRUE(WaitForText(io / "out", U8(u8"发布内容中")));
  // Once the journal says the request went out whole ("T" record).
  ASSERT_TRUE(
      WaitFor([&] { return ReadFileBytes(JournalFile(run)).find("T@") != std::string::npos; }));
  child.Signal(SIGINT);
  ASSERT_TRUE(WaitForText(io / "err", U8(u8"收到停止请求")));
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(20s), 130);
  const std::time_t ended = std::time(nullptr);

  // The article under way: the last one the run began.
  const std::string out = ReadFileBytes(io / "out");
  const std::string head = U8(u8"采集页面地址 ");
  const std::size_t at = out.rfind(head);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string article = out.substr(at + head.size(), out.find('\n', at) - at - head.size());
  // Begun during the run (local time); its request went out whole, the
  // answer never came.
  Result doubts = run.Cli({"doubts"});
  ASSERT_EQ(ListedAddresses(doubts.out), std::vector<std::string>{article});
  std::set<std::string> duringTheRun;
  for (std::time_t t = started; t <= ended; ++t) {
    std::tm local{};
    char text[32];
    ASSERT_NE(std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", ::localtime_r(&t, &local)), 0u);
    duringTheRun.insert(text);
  }
  const std::size_t tab = doubts.out.find('\t');
  EXPECT_EQ(duringTheRun.count(doubts.out.substr(tab + 1, 19)), 1u) << doubts.out;
  EXPECT_EQ(doubts.out.substr(tab + 20), U8(u8"\t已全部发送，未收到回应\n"));
  // The same articles through a task with a quick back end: the doubt
  // belongs to the article's address, whichever task meets it.
  const std::string quick = run.Import(DemoTask(site.Base()));
  Result next = run.Cli({"run", quick});
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_NE(next.out.find(U8(u8"发布结果未知，未重复发布：") + article), std::string::npos)
      << next.out;
  // The slow answer may or may not have come in: at most one post of it.
  std::this_thread::sleep_for(2500ms);
  ExpectEachPostedOnce(site);
  EXPECT_EQ(ReadFileBytes(run.LogFile()).find(PublishedLogLine(article)), std::string::npos);
}

TEST(CliRecords, AFullDiskStopsTheRunWithExit6AndNothingIsPostedTwice) {
  DemoSite site;
  RunDir run;
  const std::string id = run.Import(DemoTask(site.Base()));
  // Files may not grow past 500 bytes: 日志.log fills up after a few articles.
  // (Standard output goes where the limit does not apply.)
  TempDir io;
  Child child({"/usr/bin/prlimit", "--fsize=500", "--", CliPath(), "--dir", run.Dir(), "run", id},
              "/dev/null", io / "err");
  EXPECT_EQ(child.Wait(60s), 6);
  const std::string err = ReadFileBytes(io / "err");
  EXPECT_NE(err.find(U8(u8"运行记录无法保存，任务已停止：")), std::string::npos) << err;
  EXPECT_NE(err.find(U8(u8"文件太大")), std::string::npos) << err;
  const std::size_t postedBefore = site.Published().size();
  EXPECT_GE(postedBefore, 1u);
  EXPECT_LT(postedBefore, 8u);
  // The append that did not fit was taken out whole.
  const std::string log = ReadFileBytes(run.LogFile());
  EXPECT_LE(log.size(), 500u);
  EXPECT_TRUE(log.ends_with("\r\n")) << log;
  EXPECT_TRUE(IsValidGbk(log));

  Result again = run.Cli({"run", id});
  EXPECT_EQ(again.code, 0) << again.err;
  ExpectEachPostedOnce(site, 8);
}

TEST(CliRecords, ALogThatCannotBeReadStartsNoRun) {
  DemoSite site;
  RunDir run;
  const std::string id = run.Import(DemoTask(site.Base()));
  fs::create_directory(run.LogFile());
  Result result = run.Cli({"run", id});
  EXPECT_EQ(result.code, 6);
  EXPECT_NE(result.err.find(U8(u8"运行记录无法读取，任务未开始：")), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(U8(u8"这是一个目录")), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(site.Published().empty());
}

// As the owner of the run directory, but not of a run record it cannot read
// (as root too: the program runs as an unprivileged user). The log holds a
// history and the journal an article published and one in doubt, as a run
// killed during its POSTs leaves them: neither is written, no run starts,
// and the message says the file cannot be read, not that it cannot be
// written. A journal read as empty would post the article in doubt again.
TEST(CliRecords, AnUnreadableRunRecordIsReportedAsSuchAndNeitherRunNorWritten) {
  DemoSite site;
  struct Case {
    const char* name;
    bool journal;  // the journal is the unreadable one; otherwise 日志.log
    std::string command;
    std::string message;
  };
  const Case cases[] = {
      {"log", false, "run", U8(u8"运行记录无法读取，任务未开始：")},
      {"journal", true, "run", U8(u8"运行记录无法读取，任务未开始：")},
      {"journal, doubts", true, "doubts", U8(u8"发布记录无法读取：")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir run;
    const std::string id = run.Import(DemoTask(site.Base()));
    const std::string history = PublishedLogLine(site.Base() + "/news/1.html") + "任务完成\r\n";
    WriteFileBytes(run.LogFile(), history);
    const std::string journal = JournalRecord('P', site.Base() + "/news/2.html") +
                                JournalRecord('U', site.Base() + "/article/2.html");
    WriteFileBytes(JournalFile(run), journal);
    const fs::path unreadable = c.journal ? JournalFile(run) : run.LogFile();
    ASSERT_EQ(::chmod(unreadable.c_str(), 0200), 0);
    HandToUnprivileged(run.Path());

    std::vector<std::string> args{CliPath(), "--dir", run.Dir(), c.command};
    if (c.command == "run") args.push_back(id);
    const ChildOutcome result = RunProgramUnprivileged(args);
    EXPECT_EQ(result.code, 6) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(unreadable.filename().string() + U8(u8"：无法读取")),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find(U8(u8"没有写入权限")), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(site.Base()), std::string::npos) << result.output;
    ASSERT_EQ(::chmod(unreadable.c_str(), 0600), 0);
    EXPECT_EQ(ReadFileBytes(run.LogFile()), history);
    EXPECT_EQ(ReadFileBytes(JournalFile(run)), journal);
  }
  EXPECT_TRUE(site.Published().empty());
}

// A pipe or a device in the place of one of the run directory's files is
// refused with the file named, at once: a plain open of a FIFO would wait
// for a writer for ever.
TEST(CliRecords, FilesThatAreNotFilesAreRefusedWithoutWaiting) {
  DemoSite site;
  struct Case {
    const char* name;
    fs::path file;  // in the run directory
    bool device;    // /dev/null in its place; otherwise a FIFO
    std::vector<std::string> command;
    int code;
  };
  const fs::path user = "User";
  const Case cases[] = {
      {"log", U8(u8"日志.log"), false, {"run"}, 6},
      {"journal", user / "publish.journal", false, {"run"}, 6},
      {"journal, a device", user / "publish.journal", true, {"run"}, 6},
      {"journal, doubts", user / "publish.journal", false, {"doubts"}, 6},
      {"journal, doubts, a device", user / "publish.journal", true, {"doubts"}, 6},
      {"cookies", user / "cookies.txt", false, {"run"}, 3},
      {"tag-type settings", "cif.ini", false, {"run"}, 3},
      {"tag-type settings, import", "cif.ini", false, {"import"}, 3},
      {"schedule", "time.cif", false, {"schedule"}, 3},
      {"database", user / "MDB.mdb", false, {"tasks"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir run;
    const std::string id = run.Import(DemoTask(site.Base()));
    const fs::path file = run.Path() / c.file;
    fs::remove(file);
    if (c.device) {
      fs::create_symlink("/dev/null", file);
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    std::vector<std::string> args{CliPath(), "--dir", run.Dir()};
    args.insert(args.end(), c.command.begin(), c.command.end());
    if (c.command[0] == "run") args.push_back(id);
    if (c.command[0] == "import") {
      auto task = DemoTask(site.Base());
      task["tagType"] = U8(u8"内容");  // a setting to write into cif.ini
      WriteFileBytes(run.Path() / "task.json", task.dump());
      args.push_back((run.Path() / "task.json").string());
    }
    TempDir io;
    Child child(args, io / "out", io / "err");
    EXPECT_EQ(child.Wait(20s), c.code);
    const std::string err = ReadFileBytes(io / "err");
    EXPECT_NE(err.find(c.file.filename().string() + U8(u8"：不是普通文件")), std::string::npos)
        << err;
    EXPECT_TRUE(c.device ? fs::is_symlink(file) : fs::is_fifo(file));
  }
  EXPECT_TRUE(site.Published().empty());
}

TEST(CliRecords, AJournalOnAFullDiskPostsNothing) {
  DemoSite site;
  RunDir run;
  const std::string id = run.Import(DemoTask(site.Base()));
  // A device that is always full is no journal: refused before the run.
  fs::create_symlink("/dev/full", JournalFile(run));
  Result result = run.Cli({"run", id});
  EXPECT_EQ(result.code, 6);
  EXPECT_NE(result.err.find(U8(u8"不是普通文件")), std::string::npos) << result.err;
  EXPECT_TRUE(site.Published().empty());
}

TEST(CliDoubts, AnArticleInDoubtIsListedSkippedAndPostedAgainOnlyAfterRetry) {
  DemoSite site;
  RunDir run;
  const std::string id = run.Import(DemoTask(site.Base()));
  const std::string address = site.Base() + "/article/2.html";
  WriteFileBytes(JournalFile(run), JournalRecord('U', address));

  Result list = run.Cli({"doubts"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, OldDoubtLine(address));

  Result first = run.Cli({"run", id});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find(U8(u8"发布结果未知，未重复发布：") + address + "\n"), std::string::npos)
      << first.out;
  EXPECT_EQ(site.Published().size(), 7u);
  EXPECT_EQ(run.Cli({"doubts"}).out, OldDoubtLine(address));

  Result retry = run.Cli({"doubts", "--retry"});
  EXPECT_EQ(retry.code, 0) << retry.err;
  EXPECT_EQ(retry.out, OldDoubtLine(address));
  EXPECT_EQ(run.Cli({"doubts"}).out, "");
  Result second = run.Cli({"run", id});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(site.Published().size(), 8u);
  EXPECT_NE(ReadFileBytes(run.LogFile()).find(PublishedLogLine(address)), std::string::npos);
}

// Sets TZ for the life of the guard: the programs started meanwhile show
// local times in that zone.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
  }
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Each doubt on a line of its own: its address (control characters shown as
// "\n" and the like), when its publishing began (local time) and how far its
// POST got. The listed form of an address names it as well as the address.
TEST(CliDoubts, EachDoubtIsListedWithWhenItBeganAndHowFarItsPostGot) {
  RunDir run;
  const std::string odd = "http://h/odd\nline\\x.html";  // a line break and a backslash
  WriteFileBytes(JournalFile(run),
                 TimedRecord('U', "http://h/waiting.html", 1700000000) +
                     TimedRecord('U', "http://h/sending.html", 1700000060) +
                     TimedRecord('S', "http://h/sending.html", 1700000061) +
                     TimedRecord('U', "http://h/中文.html", 1700000120) +
                     TimedRecord('S', "http://h/中文.html", 1700000121) +
                     TimedRecord('T', "http://h/中文.html", 1700000122) +
                     TimedRecord('U', "http://h/part.html", 1700003600) +
                     TimedRecord('D', "http://h/part.html", 1700003601, 4096, 10240) +
                     TimedRecord('U', odd, 1700086400) +
                     TimedRecord('U', "http://h/done.html", 1700086460) +
                     TimedRecord('P', "http://h/done.html", 1700086461) +
                     TimedRecord('U', "http://h/failed.html", 1700086520) +
                     TimedRecord('F', "http://h/failed.html", 1700086521) +
                     EarlierRecord('U', "http://h/old.html"));
  const std::string listing =
      U8(u8"http://h/waiting.html\t2023-11-15 06:13:20\t尚未发送（等待发送时中断），网站没有收到\n"
         u8"http://h/sending.html\t2023-11-15 06:14:20\t开始发送后中断，发送了多少不明\n"
         u8"http://h/中文.html\t2023-11-15 06:15:20\t已全部发送，未收到回应\n"
         u8"http://h/part.html\t2023-11-15 07:13:20\t已发送 4096 / 10240 字节，未收到回应\n"
         u8"http://h/odd\\nline\\x.html\t2023-11-16 "
         u8"06:13:20\t尚未发送（等待发送时中断），网站没有收到\n"
         u8"http://h/old.html\t时间不明\t旧版记录，不知道发布请求是否已经发出\n");
  {
    TimeZone beijing("CST-8");
    Result list = run.Cli({"doubts"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out, listing);
    EXPECT_NE(list.err.find(U8(u8"以上 6 篇文章的发布结果未知")), std::string::npos) << list.err;
  }
  {
    TimeZone utc("UTC0");
    EXPECT_EQ(ListedAddresses(run.Cli({"doubts"}).out).size(), 6u);
    EXPECT_NE(run.Cli({"doubts"}).out.find(U8(u8"http://h/waiting.html\t2023-11-14 22:13:20\t")),
              std::string::npos);
  }

  // Named as listed, and by the address itself.
  Result retry = run.Cli({"doubts", "--retry", "http://h/odd\\nline\\x.html",
                          U8(u8"http://h/中文.html"), "http://h/part.html"});
  EXPECT_EQ(retry.code, 0) << retry.err;
  EXPECT_EQ(ListedAddresses(retry.out),
            (std::vector<std::string>{U8(u8"http://h/中文.html"), "http://h/part.html",
                                      "http://h/odd\\nline\\x.html"}));
  EXPECT_EQ(ListedAddresses(run.Cli({"doubts"}).out),
            (std::vector<std::string>{"http://h/waiting.html", "http://h/sending.html",
                                      "http://h/old.html"}));
  Result exact = run.Cli({"doubts", "--retry", "http://h/sending.html"});
  EXPECT_EQ(exact.code, 0) << exact.err;
  EXPECT_EQ(ListedAddresses(run.Cli({"doubts"}).out),
            (std::vector<std::string>{"http://h/waiting.html", "http://h/old.html"}));
}

// The articles in doubt on the demo site, as a run killed during their
// POSTs leaves them (from an older version and from this one).
struct DemoDoubts {
  DemoSite site;
  RunDir run;
  std::string id;
  std::string Address(int n) const {
    return site.Base() + "/article/" + std::to_string(n) + ".html";
  }

  DemoDoubts() {
    id = run.Import(DemoTask(site.Base()));
    WriteFileBytes(JournalFile(run), EarlierRecord('U', Address(2)) +
                                         TimedRecord('U', Address(3), 1700000000) +
                                         TimedRecord('S', Address(3), 1700000001) +
                                         TimedRecord('U', Address(4), 1700000002) +
                                         TimedRecord('D', Address(4), 1700000003, 10, 99));
  }
};

// --retry with addresses releases those alone: the next run posts them and
// still leaves the others alone.
TEST(CliDoubts, RetryWithAddressesReleasesOnlyThose) {
  DemoDoubts d;
  Result retry = d.run.Cli({"doubts", "--retry", d.Address(4), d.Address(2)});
  EXPECT_EQ(retry.code, 0) << retry.err;
  EXPECT_EQ(ListedAddresses(retry.out), (std::vector<std::string>{d.Address(2), d.Address(4)}));
  EXPECT_NE(retry.err.find(U8(u8"以上 2 篇文章下次运行时将重新发布")), std::string::npos)
      << retry.err;
  EXPECT_EQ(ListedAddresses(d.run.Cli({"doubts"}).out), std::vector<std::string>{d.Address(3)});

  Result next = d.run.Cli({"run", d.id});
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(d.site.Published().size(), 7u);
  const std::string log = ReadFileBytes(d.run.LogFile());
  for (const int n : {2, 4}) {
    EXPECT_EQ(Count(log, PublishedLogLine(d.Address(n))), 1) << n;
  }
  EXPECT_EQ(log.find(PublishedLogLine(d.Address(3))), std::string::npos);
  EXPECT_NE(next.out.find(U8(u8"发布结果未知，未重复发布：") + d.Address(3)), std::string::npos)
      << next.out;
  EXPECT_EQ(ListedAddresses(d.run.Cli({"doubts"}).out), std::vector<std::string>{d.Address(3)});
}

// --done records the articles as published without posting them: their
// published lines in 日志.log, never posted by a later run.
TEST(CliDoubts, DoneMarksArticlesPublishedWithoutPostingThem) {
  DemoDoubts d;
  Result done = d.run.Cli({"doubts", "--done", d.Address(3), d.Address(2)});
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(ListedAddresses(done.out), (std::vector<std::string>{d.Address(2), d.Address(3)}));
  EXPECT_NE(done.err.find(U8(u8"以上 2 篇文章已记为发布成功")), std::string::npos) << done.err;
  EXPECT_EQ(ReadFileBytes(d.run.LogFile()),
            PublishedLogLine(d.Address(2)) + PublishedLogLine(d.Address(3)));
  EXPECT_EQ(ListedAddresses(d.run.Cli({"doubts"}).out), std::vector<std::string>{d.Address(4)});
  EXPECT_TRUE(d.site.Published().empty());

  Result next = d.run.Cli({"run", d.id});
  EXPECT_EQ(next.code, 0) << next.err;
  // Eight articles: two published, one still in doubt.
  EXPECT_EQ(d.site.Published().size(), 5u);
  const std::string log = ReadFileBytes(d.run.LogFile());
  for (const int n : {2, 3}) {
    EXPECT_EQ(Count(log, PublishedLogLine(d.Address(n))), 1) << n;
    EXPECT_EQ(next.out.find(U8(u8"采集页面地址 ") + d.Address(n) + "\n"), std::string::npos)
        << next.out;
  }
  EXPECT_EQ(log.find(PublishedLogLine(d.Address(4))), std::string::npos);
}

// Refused: an address not in doubt (named, exit 4), or a command line that
// does not say what to do with the addresses (exit 2). Nothing changes.
TEST(CliDoubts, ARefusedCommandChangesNothing) {
  DemoDoubts d;
  const std::string journal = ReadFileBytes(JournalFile(d.run));
  const std::string stranger = d.site.Base() + "/article/7.html";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{"--retry", stranger}, 4, U8(u8"这篇文章不在发布结果未知的文章中：") + stranger},
      {{"--retry", d.Address(2), stranger, d.Address(3)},
       4,
       U8(u8"这篇文章不在发布结果未知的文章中：") + stranger},
      {{"--done", d.Address(4), stranger},
       4,
       U8(u8"这篇文章不在发布结果未知的文章中：") + stranger},
      {{d.Address(2)}, 2, U8(u8"给出文章地址时需要同时给出 --retry 或 --done")},
      {{"--done"}, 2, U8(u8"--done 需要给出要记为发布成功的文章地址")},
      {{"--done", "--retry", d.Address(2)}, 2, U8(u8"不能与")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"doubts"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    Result refused = d.run.Cli(args);
    EXPECT_EQ(refused.code, c.code) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(ReadFileBytes(JournalFile(d.run)), journal);
    EXPECT_FALSE(fs::exists(d.run.LogFile()));
  }
}

TEST(CliLock, ARunDirectoryOwnedByTheWindowRefusesARunButNotTheTaskCommands) {
  DemoSite site;
  RunDir run;
  const std::string id = run.Import(DemoTask(site.Base()));
  {
    RunDirLock window;
    ASSERT_EQ(window.Acquire(GbkName(run.Path()), RunDirLock::Holder::kWindow),
              RunDirLock::Outcome::kHeld);
    Result refused = run.Cli({"run", id});
    EXPECT_EQ(refused.code, 5);
    EXPECT_NE(refused.err.find(U8(u8"星澜采集器窗口程序（进程号 ") + std::to_string(::getpid()) +
                               U8(u8"）")),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(run.Cli({"doubts", "--retry"}).code, 5);
    EXPECT_EQ(run.Cli({"tasks"}).code, 0);
    EXPECT_EQ(run.Cli({"export", id}).code, 0);
    EXPECT_EQ(run.Cli({"doubts"}).code, 0);
    // A dry run writes nothing, so it needs no ownership.
    EXPECT_EQ(run.Cli({"run", id, "--dry-run"}).code, 0);
    EXPECT_TRUE(site.Published().empty());
  }
  // Releasing or marking one article in doubt writes the journal too: not
  // while the window or a run owns the directory; listing them is fine.
  const std::string address = site.Base() + "/article/2.html";
  const std::string journal = TimedRecord('U', address, 1700000000);
  WriteFileBytes(JournalFile(run), journal);
  const std::string pid = std::to_string(::getpid());
  for (const auto& [holder, named] :
       {std::pair{RunDirLock::Holder::kWindow, U8(u8"星澜采集器窗口程序（进程号 ") + pid},
        std::pair{RunDirLock::Holder::kRun,
                  U8(u8"命令行运行程序 xinglan-cli run（进程号 ") + pid}}) {
    RunDirLock owner;
    ASSERT_EQ(owner.Acquire(GbkName(run.Path()), holder), RunDirLock::Outcome::kHeld);
    for (const char* action : {"--retry", "--done"}) {
      SCOPED_TRACE(action);
      Result refused = run.Cli({"doubts", action, address});
      EXPECT_EQ(refused.code, 5);
      EXPECT_NE(refused.err.find(U8(u8"这个运行目录正在被另一个程序使用：") + named),
                std::string::npos)
          << refused.err;
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(ReadFileBytes(JournalFile(run)), journal);
      EXPECT_FALSE(fs::exists(run.LogFile()));
    }
    EXPECT_EQ(ListedAddresses(run.Cli({"doubts"}).out), std::vector<std::string>{address});
  }
  fs::remove(run.Path() / "User" / "run.lock");
  fs::create_directory(run.Path() / "User" / "run.lock");
  Result unopenable = run.Cli({"run", id});
  EXPECT_EQ(unopenable.code, 3);
  EXPECT_NE(unopenable.err.find(U8(u8"无法打开运行目录的锁文件")), std::string::npos)
      << unopenable.err;
  EXPECT_EQ(unopenable.err.find(U8(u8"另一个程序")), std::string::npos);
}

TEST(CliDryRun, ShowsEachPostAndTouchesNeitherTheBackEndNorTheRecords) {
  DemoSite site;
  RunDir run;
  const std::string id = run.Import(DemoTask(site.Base()));
  const std::string history = PublishedLogLine(site.Base() + "/article/1.html");
  WriteFileBytes(run.LogFile(), history);

  Result dry = run.Cli({"run", id, "--dry-run", "--full"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_TRUE(site.Published().empty());
  EXPECT_EQ(dry.out.find(U8(u8"正在登陆后台")), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find(U8(u8"采集页面地址 ") + site.Base() + "/article/1.html"),
            std::string::npos);
  EXPECT_NE(dry.out.find(U8(u8"采集页面地址 ") + site.Base() + "/article/2.html"),
            std::string::npos);
  // Seven articles, each with its publish address and the exact POST body.
  int posts = 0;
  for (std::size_t at = dry.out.find(U8(u8"新发布网址： ") + site.Base() + "/admin/publish\n");
       at != std::string::npos; at = dry.out.find(U8(u8"新发布网址： "), at + 1)) {
    ++posts;
  }
  EXPECT_EQ(posts, 7) << dry.out;
  EXPECT_NE(dry.out.find(U8(u8"新发布数据： title=%E")), std::string::npos) << dry.out;
  EXPECT_EQ(ReadFileBytes(run.LogFile()), history);
  EXPECT_FALSE(fs::exists(JournalFile(run)));

  EXPECT_EQ(run.Cli({"run", "42", "--dry-run"}).code, 4);
  Result alone = run.Cli({"run", id, "--full"});
  EXPECT_EQ(alone.code, 2);
  EXPECT_NE(alone.err.find(U8(u8"选项 --full 需要同时给出 --dry-run")), std::string::npos)
      << alone.err;

  // Ended at once, a dry run still writes nothing.
  auto slow = DemoTask(site.Base());
  slow["task"]["zjUrl"] = site.Base() + "/slow/3000/list/1.html";
  const std::string slowId = run.Import(slow);
  TempDir io;
  Child child({CliPath(), "--dir", run.Dir(), "run", slowId, "--dry-run"}, io / "out", io / "err");
  ASSERT_TRUE(WaitForText(io / "out", U8(u8"开始采集列表地址")));
  child.Signal(SIGINT);
  ASSERT_TRUE(WaitForText(io / "err", U8(u8"收到停止请求")));
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(20s), 130);
  EXPECT_EQ(ReadFileBytes(run.LogFile()), history);
}

// By default a line an article, the password masked; --login logs in so a
// tag behind the login fills, and still posts nothing.
TEST(CliDryRun, OneLineAnArticleAndLogsInOnlyWhenAsked) {
  DemoSite site;
  RunDir run;
  auto task = DemoTask(site.Base());
  const std::string base = site.Base();
  const std::string publish = "http://admin:pw%40x@" + base.substr(7) + "/admin/publish";
  task["task"]["zjposturl"] = publish;
  const std::string id = run.Import(task);
  const std::string masked = "http://admin:***@" + base.substr(7) + "/admin/publish";

  Result dry = run.Cli({"run", id, "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  // The settings in effect, at the start: no xinglan.ini, the defaults.
  EXPECT_NE(dry.out.find(U8(u8"试运行：不登陆后台，不发布，不写运行记录\n网络设置：fetch_ahead=4 "
                            u8"publishes_at_once=1 connections_per_host=4 host_gap_ms=0\n")),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(dry.out.find(U8(u8"正在登陆后台")), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find(U8(u8"新发布")), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find(U8(u8"采集页面地址")), std::string::npos) << dry.out;
  EXPECT_EQ(Count(dry.out, U8(u8"试发布 ")), 9) << dry.out;
  EXPECT_EQ(Count(dry.out, U8(u8"  发布到 ") + masked + "\n"), 9) << dry.out;
  EXPECT_NE(dry.out.find(U8(u8"试发布 ") + base + U8(u8"/article/1.html  标题：")),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(dry.out.find("pw%40x"), std::string::npos);
  const std::size_t summary = dry.out.size();
  Result full = run.Cli({"run", id, "--dry-run", "--full"});
  EXPECT_GT(full.out.size(), 5 * summary);
  EXPECT_EQ(full.out.find("pw%40x"), std::string::npos);

  Result login = run.Cli({"run", id, "--dry-run", "--login"});
  ASSERT_EQ(login.code, 0) << login.err;
  EXPECT_NE(login.out.find(U8(u8"正在登陆后台\n登陆成功\n")), std::string::npos) << login.out;
  EXPECT_EQ(Count(login.out, U8(u8"试发布 ")), 9);
  EXPECT_TRUE(site.Published().empty());
  EXPECT_FALSE(fs::exists(run.LogFile()));
  EXPECT_FALSE(fs::exists(JournalFile(run)));
}

// xinglan.ini in the run directory: what it sets shows in the dry run; a bad
// value refuses the run (dry or not) with the key and the file named, and
// nothing is sent.
TEST(CliSettings, TheDryRunShowsThemAndABadValueRefusesTheRun) {
  DemoSite site;
  RunDir run;
  const std::string id = run.Import(DemoTask(site.Base()));
  const fs::path ini = run.Path() / "xinglan.ini";

  WriteFileBytes(ini, "[Network]\r\nfetch_ahead = 2\r\npublishes_at_once=3\r\nhost_gap_ms=15\r\n");
  Result dry = run.Cli({"run", id, "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_NE(dry.out.find(U8(u8"网络设置：fetch_ahead=2 publishes_at_once=3 connections_per_host=3 "
                            u8"host_gap_ms=15\n")),
            std::string::npos)
      << dry.out;

  struct Bad {
    const char* line;
    std::u8string_view shown;
  };
  for (const Bad& bad : {Bad{"fetch_ahead=0", u8"fetch_ahead 应为 1 到 16 之间的整数，现为“0”"},
                         Bad{"publishes_at_once=9", u8"publishes_at_once 应为 1 到 8"},
                         Bad{"host_gap_ms=-1", u8"host_gap_ms 应为 0 到 60000"},
                         Bad{"connections_per_host=four", u8"现为“four”"}}) {
    SCOPED_TRACE(bad.line);
    WriteFileBytes(ini, std::string("[network]\r\n") + bad.line + "\r\n");
    for (const bool dryRun : {true, false}) {
      Result refused = dryRun ? run.Cli({"run", id, "--dry-run"}) : run.Cli({"run", id});
      EXPECT_EQ(refused.code, 3);
      EXPECT_NE(refused.err.find(U8(u8"设置有误：")), std::string::npos) << refused.err;
      EXPECT_NE(refused.err.find("xinglan.ini"), std::string::npos) << refused.err;
      EXPECT_NE(refused.err.find(U8(bad.shown)), std::string::npos) << refused.err;
      EXPECT_EQ(refused.out.find(U8(u8"开始采集")), std::string::npos) << refused.out;
    }
  }
  EXPECT_TRUE(site.Published().empty());
  EXPECT_FALSE(fs::exists(run.LogFile()));
}

}  // namespace
}  // namespace xl::test
