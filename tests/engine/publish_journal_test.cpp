// PublishJournal, the run-directory lock and the record writes under faults:
// torn records, a full disk, a directory in a file's place, a second owner.
#include "engine/publish_journal.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/progress_log.hpp"
#include "engine/run_dir_lock.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "unprivileged.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;
using xl::testing::ChildOutcome;
using xl::testing::HandToUnprivileged;
using xl::testing::RunUnprivileged;

// A record as older versions wrote it: no checksum.
Text OldRec(char kind, std::string_view address) {
  return Text(1, kind) + " " + std::to_string(address.size()) + " " + Text(address) + "\n";
}

// CRC-32, bit by bit.
std::uint32_t Crc(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) {
    c ^= static_cast<unsigned char>(b);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A record as this version writes it: the old one with " " + its CRC-32.
Text Rec(char kind, std::string_view address) {
  Text head = OldRec(kind, address);
  head.pop_back();
  char check[9];
  std::snprintf(check, sizeof check, "%08x", Crc(head));
  return head + " " + check + "\n";
}

mode_t ModeOf(const Text& file) {
  struct stat st {};
  return ::stat(OsPath(file).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Writes beyond `bytes` more bytes fail (EFBIG) for the life of the guard,
// as on a full disk: the first write is cut short, the next ones fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "xl-journal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "User");
    runDir_ = GbkName(dir_);
    journalFile_ = JoinPath(JoinPath(runDir_, "User"), "publish.journal");
    logFile_ = JoinPath(runDir_, "日志.log");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  Text runDir_, journalFile_, logFile_;
};

TEST_F(JournalTest, ReconcileRestoresPublishedLinesKeepsDoubtsAndCompacts) {
  const Text history = "开始采集  1\r\n" + PublishedLogLine("http://h/old.html");
  ASSERT_TRUE(WriteWholeFile(logFile_, {history}));
  // a: published, its log line lost with the process; b: under way when the
  // process ended; c: failed; old: published and logged; d: under way, then
  // published in a later run that did log it.
  ASSERT_TRUE(WriteWholeFile(
      journalFile_,
      {Rec('U', "http://h/a.html"), Rec('P', "http://h/a.html"), Rec('U', "http://h/b.html"),
       Rec('U', "http://h/c.html"), Rec('F', "http://h/c.html"), Rec('U', "http://h/old.html"),
       Rec('P', "http://h/old.html"), Rec('U', "http://h/日志.html")}));
  ProgressLog log(logFile_);
  log.Load();
  log.Append(PublishedLogLine("http://h/日志.html"));
  ASSERT_TRUE(log.Save());
  PublishJournal journal(journalFile_);

  ASSERT_TRUE(journal.Reconcile(log, true));

  EXPECT_EQ(ReadWholeFile(logFile_),
            history + PublishedLogLine("http://h/日志.html") + PublishedLogLine("http://h/a.html"));
  EXPECT_TRUE(log.IsPublished("http://h/a.html"));
  EXPECT_EQ(journal.Doubts(), std::vector<Text>{"http://h/b.html"});
  EXPECT_TRUE(journal.InDoubt("http://h/b.html"));
  EXPECT_FALSE(journal.InDoubt("http://h/c.html"));
  // Only the doubt is left in the journal.
  EXPECT_EQ(ReadWholeFile(journalFile_), Rec('U', "http://h/b.html"));
  // A second start changes nothing.
  PublishJournal again(journalFile_);
  ProgressLog log2(logFile_);
  log2.Load();
  ASSERT_TRUE(again.Reconcile(log2, true));
  EXPECT_EQ(log2.WholeText(), log.WholeText());
  EXPECT_EQ(again.Doubts(), std::vector<Text>{"http://h/b.html"});
}

TEST_F(JournalTest, DryReconcileWritesNothing) {
  const Text journalBytes = Rec('U', "x") + Rec('P', "x") + Rec('U', "y");
  ASSERT_TRUE(WriteWholeFile(journalFile_, {journalBytes}));
  ProgressLog log(logFile_);
  log.Load();
  PublishJournal journal(journalFile_);
  ASSERT_TRUE(journal.Reconcile(log, false));
  EXPECT_TRUE(log.IsPublished("x"));
  EXPECT_TRUE(journal.InDoubt("y"));
  EXPECT_FALSE(fs::exists(dir_ / "日志.log"));
  EXPECT_EQ(ReadWholeFile(journalFile_), journalBytes);
}

TEST_F(JournalTest, ARecordCutShortIsIgnoredAndCutAwayBeforeTheNextOne) {
  // Addresses with line breaks and blanks stay whole (length-prefixed).
  const Text odd = "http://h/a b\nc.html";
  const Text good = Rec('U', odd) + Rec('P', odd);
  for (const Text& torn : {Text("U 15 http://h/x.ht"), Text("P 9"), Text("Q"), Text("U 3 abc")}) {
    ASSERT_TRUE(WriteWholeFile(journalFile_, {good, torn}));
    PublishJournal journal(journalFile_);
    EXPECT_TRUE(journal.Doubts().empty()) << torn;
    ASSERT_TRUE(journal.Begin("http://h/n.html"));
    EXPECT_EQ(ReadWholeFile(journalFile_), good + Rec('U', "http://h/n.html")) << torn;
    EXPECT_EQ(journal.Doubts(), std::vector<Text>{}) << "begun in this process: not a doubt";
    PublishJournal reread(journalFile_);
    EXPECT_EQ(reread.Doubts(), std::vector<Text>{"http://h/n.html"});
  }
}

TEST_F(JournalTest, EachRecordCarriesTheCrc32OfItsText) {
  // "U 1 a" has the CRC-32 0x1c7be253 (as zlib gives).
  ASSERT_EQ(Crc("U 1 a"), 0x1c7be253u);
  PublishJournal journal(journalFile_);
  ASSERT_TRUE(journal.Begin("a"));
  EXPECT_EQ(ReadWholeFile(journalFile_), "U 1 a 1c7be253\n");
}

// Three articles in doubt, and one damaged line after the first: the records
// after the damage still count, in old and in checksummed files.
struct DamageCase {
  const char* name;
  Text (*record)(char, std::string_view);
  Text damage;
};

class JournalDamageTest : public JournalTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(JournalDamageTest, DamageHidesNoDoubtAfterItAndIsReportedOnce) {
  const DamageCase& c = GetParam();
  const Text a = "http://h/1.html", b = "http://h/2.html", d = "http://h/3.html";
  const Text bytes = c.record('U', a) + c.damage + c.record('U', b) + c.record('U', d);
  ASSERT_TRUE(WriteWholeFile(journalFile_, {bytes}));
  {
    PublishJournal journal(journalFile_);
    EXPECT_EQ(journal.Doubts(), (std::vector<Text>{a, b, d}));
    const Text note = journal.TakeDamageNote();
    EXPECT_NE(note.find(journalFile_), Text::npos) << note;
    EXPECT_NE(note.find(" " + std::to_string(c.damage.size()) + " 字节损坏"), Text::npos) << note;
    EXPECT_TRUE(note.ends_with("\r\n"));
    EXPECT_EQ(journal.TakeDamageNote(), "");
    // A new record goes after the last one; nothing before it is lost.
    ASSERT_TRUE(journal.Begin("http://h/4.html"));
    EXPECT_EQ(ReadWholeFile(journalFile_), bytes + Rec('U', "http://h/4.html"));
  }
  PublishJournal reread(journalFile_);
  EXPECT_EQ(reread.Doubts(), (std::vector<Text>{a, b, d, "http://h/4.html"}));
  // Compaction keeps every doubt and drops the damage.
  ProgressLog log(logFile_);
  log.Load();
  ASSERT_TRUE(reread.Reconcile(log, true));
  EXPECT_EQ(ReadWholeFile(journalFile_),
            Rec('U', a) + Rec('U', b) + Rec('U', d) + Rec('U', "http://h/4.html"));
  EXPECT_EQ(PublishJournal(journalFile_).TakeDamageNote(), "");
}

Text Flipped(Text record, std::size_t at) {
  record[at] ^= 0x01;
  return record;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, JournalDamageTest,
    ::testing::Values(DamageCase{"OldGarbageLine", OldRec, "garbage\n"},
                      DamageCase{"OldEmptyLine", OldRec, "\n"},
                      DamageCase{"OldLengthTooShort", OldRec, "U 5 http://h/x.html\n"},
                      DamageCase{"OldZeroBytes", OldRec, Text("\0\0\0\n", 4)},
                      DamageCase{"GarbageLine", Rec, "garbage\n"},
                      // One bit of the address changed: the checksum tells.
                      DamageCase{"AddressBitFlipped", Rec, Flipped(Rec('U', "http://h/x.html"), 8)},
                      DamageCase{"ChecksumBitFlipped", Rec,
                                 Flipped(Rec('P', "http://h/x.html"), 22)},
                      DamageCase{"KindOfAnotherVersion", Rec, "X 1 a 00000000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalTest, NewJournalIsPrivateAndCompactsToEmptyAfterARun) {
  PublishJournal journal(journalFile_);
  ASSERT_TRUE(journal.Begin("a"));
  ASSERT_TRUE(journal.Finish("a", true));
  ASSERT_TRUE(journal.Begin("b"));
  ASSERT_TRUE(journal.Finish("b", false));
  EXPECT_EQ(ModeOf(journalFile_), 0600u);
  EXPECT_EQ(ReadWholeFile(journalFile_),
            Rec('U', "a") + Rec('P', "a") + Rec('U', "b") + Rec('F', "b"));
  ASSERT_TRUE(journal.Compact());
  EXPECT_EQ(ReadWholeFile(journalFile_), "");
  EXPECT_EQ(ModeOf(journalFile_), 0600u);
  ASSERT_TRUE(journal.Begin("c"));  // appends to the compacted file
  EXPECT_EQ(ReadWholeFile(journalFile_), Rec('U', "c"));
}

TEST_F(JournalTest, ReleasedDoubtsArePostedAgain) {
  ASSERT_TRUE(WriteWholeFile(journalFile_, {Rec('U', "a") + Rec('U', "b")}));
  PublishJournal journal(journalFile_);
  EXPECT_EQ(journal.Doubts(), (std::vector<Text>{"a", "b"}));
  ASSERT_TRUE(journal.ReleaseDoubts());
  EXPECT_TRUE(journal.Doubts().empty());
  EXPECT_EQ(ReadWholeFile(journalFile_), "");
}

TEST_F(JournalTest, AFullDiskRefusesTheRecordAndLeavesNoPartOfIt) {
  ASSERT_TRUE(WriteWholeFile(journalFile_, {Rec('U', "a")}));
  {
    PublishJournal journal(journalFile_);
    FileSizeLimit limit(8);  // room for part of the next record only
    EXPECT_FALSE(journal.Begin("http://h/1.html"));
    EXPECT_NE(journal.LastError().find("文件太大"), Text::npos) << journal.LastError();
    EXPECT_NE(journal.LastError().find(journalFile_), Text::npos);
  }
  EXPECT_EQ(ReadWholeFile(journalFile_), Rec('U', "a"));
  // A device (here one that is always full) is no journal: refused, never written.
  fs::remove(OsPath(journalFile_));
  fs::create_symlink("/dev/full", OsPath(journalFile_));
  PublishJournal full(journalFile_);
  EXPECT_FALSE(full.Begin("http://h/1.html"));
  EXPECT_NE(full.LastError().find("不是普通文件"), Text::npos) << full.LastError();
}

TEST_F(JournalTest, ADirectoryInTheJournalsPlaceIsReported) {
  fs::create_directory(OsPath(journalFile_));
  PublishJournal journal(journalFile_);
  EXPECT_FALSE(journal.Begin("a"));
  EXPECT_NE(journal.LastError().find("这是一个目录"), Text::npos) << journal.LastError();
}

// A journal that is there but cannot be read holds doubts nobody knows: it
// loads as a failure naming the file and why, never as an empty journal,
// and nothing writes to it (a torn-tail cut would empty it), never waiting
// on a pipe either. Checked as an unprivileged user, so the unreadable file
// means the same as root.
TEST_F(JournalTest, AJournalThatCannotBeReadLoadsAsAFailureAndIsNeverWritten) {
  const fs::path file = OsPath(journalFile_);
  const Text held = Rec('U', "http://h/1.html");
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  const Case cases[] = {
      {"pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "不是普通文件"},
      {"device", [&] { fs::create_symlink("/dev/zero", file); }, "不是普通文件"},
      {"directory", [&] { fs::create_directory(file); }, "这是一个目录"},
      {"not readable",
       [&] {
         ASSERT_TRUE(WriteWholeFile(journalFile_, {held}));
         ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
       },
       "无法读取"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file);
    c.make();
    HandToUnprivileged(dir_);
    const ChildOutcome child = RunUnprivileged([&] {
      int failures = 0;
      const auto check = [&](bool ok, const char* what, const Text& detail) {
        if (!ok) std::printf("%s: %s\n", what, detail.c_str());
        failures += ok ? 0 : 1;
      };
      PublishJournal journal(journalFile_);
      ProgressLog log(logFile_);
      log.Load();
      check(!journal.Load(), "Load succeeded", "");
      const Text reason = journal.LoadError();
      check(reason.find(journalFile_ + "：" + c.reason) != Text::npos, "LoadError", reason);
      check(journal.Doubts().empty(), "doubts of an unread journal", "");
      check(!journal.Begin("http://h/2.html"), "Begin wrote", "");
      check(journal.LastError() == reason, "Begin's error", journal.LastError());
      check(!journal.Reconcile(log, true), "Reconcile wrote", "");
      check(!journal.ReleaseDoubts(), "ReleaseDoubts wrote", "");
      check(journal.Reconcile(log, false), "a dry Reconcile failed", journal.LastError());
      return failures;
    });
    EXPECT_EQ(child.code, 0) << child.output;
    if (fs::is_regular_file(file)) {
      ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
      EXPECT_EQ(ReadWholeFile(journalFile_), held);
    }
  }
}

TEST_F(JournalTest, LogAppendCutShortIsCutBackAndRetriedLater) {
  const Text history = "开始采集  1\r\n";
  ASSERT_TRUE(WriteWholeFile(logFile_, {history}));
  ProgressLog log(logFile_);
  log.Load();
  log.Append(PublishedLogLine("http://h/1.html"));
  {
    // Three bytes of room: the write would end inside "采".
    FileSizeLimit limit(history.size() + 3);
    EXPECT_FALSE(log.Save());
    EXPECT_NE(log.LastError().find("文件太大"), Text::npos) << log.LastError();
  }
  EXPECT_EQ(ReadWholeFile(logFile_), history);
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(ReadWholeFile(logFile_), log.WholeText());
}

// A second owner is told who holds the directory: the window, or which
// command. A lock file written by an older version (no command word) or by a
// newer one (a command this one does not know) still names xinglan-cli.
TEST_F(JournalTest, LockNamesTheHolderToASecondOwner) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    RunDirLock::Holder holder;
    const char* rewritten;  // the lock file's text replaced after taking it
    Text named;
  };
  const Case cases[] = {
      {RunDirLock::Holder::kWindow, nullptr, "星澜采集器窗口程序（进程号 " + pid + "）"},
      {RunDirLock::Holder::kRun, nullptr, "命令行运行程序 xinglan-cli run（进程号 " + pid + "）"},
      {RunDirLock::Holder::kSchedule, nullptr,
       "定时运行程序 xinglan-cli schedule（进程号 " + pid + "）"},
      {RunDirLock::Holder::kDoubts, nullptr, "xinglan-cli doubts --retry（进程号 " + pid + "）"},
      {RunDirLock::Holder::kRun, "runner 4321\n", "命令行运行程序 xinglan-cli（进程号 4321）"},
      {RunDirLock::Holder::kRun, "runner 4321 later\n",
       "命令行运行程序 xinglan-cli（进程号 4321）"},
      {RunDirLock::Holder::kRun, "something else\n", "（无法得知是哪个程序）"},
  };
  for (const Case& c : cases) {
    RunDirLock holder;
    ASSERT_EQ(holder.Acquire(runDir_, c.holder), RunDirLock::Outcome::kHeld);
    EXPECT_EQ(ModeOf(RunDirLock::LockPath(runDir_)), 0600u);
    if (c.rewritten) {
      // Written in place: the lock belongs to the open file, which stays.
      std::ofstream(OsPath(RunDirLock::LockPath(runDir_)), std::ios::binary | std::ios::trunc)
          << c.rewritten;
    }
    // flock(2) locks belong to the open file: a second owner is refused even
    // in this process.
    RunDirLock second;
    EXPECT_EQ(second.Acquire(runDir_, RunDirLock::Holder::kRun), RunDirLock::Outcome::kBusy);
    EXPECT_EQ(second.Message(), "这个运行目录正在被另一个程序使用：" + c.named +
                                    "。同一个运行目录同时只能由一个程序使用，请先关闭它。");
  }
}

TEST_F(JournalTest, LockFileThatCannotBeOpenedIsNotReportedAsBusy) {
  fs::create_directory(OsPath(RunDirLock::LockPath(runDir_)));
  RunDirLock lock;
  EXPECT_EQ(lock.Acquire(runDir_, RunDirLock::Holder::kRun), RunDirLock::Outcome::kCannotOpen);
  EXPECT_NE(lock.Message().find("无法打开运行目录的锁文件"), Text::npos) << lock.Message();
  EXPECT_NE(lock.Message().find("这是一个目录"), Text::npos) << lock.Message();
  EXPECT_FALSE(lock.Held());
}

TEST_F(JournalTest, LockIsFreeAgainOnceItsHolderEnds) {
  {
    RunDirLock first;
    ASSERT_EQ(first.Acquire(runDir_, RunDirLock::Holder::kRun), RunDirLock::Outcome::kHeld);
  }
  RunDirLock next;
  EXPECT_EQ(next.Acquire(runDir_, RunDirLock::Holder::kWindow), RunDirLock::Outcome::kHeld);
}

}  // namespace
}  // namespace xl
