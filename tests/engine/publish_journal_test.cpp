// PublishJournal, the run-directory lock and the record writes under faults:
// torn records, damaged bytes, a full disk, a directory in a file's place, a
// second owner.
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

#include "crc32.hpp"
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

constexpr std::int64_t kNow = 1700000000;
std::int64_t FixedClock() {
  return kNow;
}

std::uint32_t Crc(std::string_view bytes) {
  return xl::testing::Crc32(bytes);
}

// head + " " + its CRC-32 in eight hex digits + "\n".
Text Checked(const Text& head) {
  char check[9];
  std::snprintf(check, sizeof check, "%08x", Crc(head));
  return head + " " + check + "\n";
}

// A record as this version writes it: the address with "\" and line breaks
// escaped, the time, for a doubt how much of its POST went out.
Text Rec(char kind, std::string_view address, std::int64_t time = kNow, std::int64_t sent = -1,
         std::int64_t total = -1) {
  Text escaped;
  for (const char c : address) {
    escaped += c == '\\' ? Text("\\\\") : c == '\n' ? Text("\\n") : Text(1, c);
  }
  Text head = Text(1, kind) + "@" + std::to_string(time);
  if (kind == 'D') head += "," + std::to_string(sent) + "," + std::to_string(total);
  return Checked(head + " " + std::to_string(escaped.size()) + " " + escaped);
}

// A record as the version before wrote it: no time, the address as it is.
Text EarlierRec(char kind, std::string_view address) {
  return Checked(Text(1, kind) + " " + std::to_string(address.size()) + " " + Text(address));
}

// A record as the oldest version wrote it: no checksum either.
Text OldRec(char kind, std::string_view address) {
  return Text(1, kind) + " " + std::to_string(address.size()) + " " + Text(address) + "\n";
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

  std::vector<Text> DoubtsOnDisk() { return PublishJournal(journalFile_).Doubts(); }

  fs::path dir_;
  Text runDir_, journalFile_, logFile_;
};

TEST_F(JournalTest, ReconcileRestoresPublishedLinesKeepsDoubtsAndCompacts) {
  const Text history = "开始采集  1\r\n" + PublishedLogLine("http://h/old.html");
  ASSERT_TRUE(WriteWholeFile(logFile_, {history}));
  // e: under way in the version before (no time); a: published, its log
  // line lost with the process; b: sent in part when the process ended; c:
  // failed; old: published and logged; 日志: under way, then published in a
  // later run that did log it.
  ASSERT_TRUE(WriteWholeFile(
      journalFile_, {EarlierRec('U', "http://h/e.html"), Rec('U', "http://h/a.html", 100),
                     Rec('P', "http://h/a.html", 101), Rec('U', "http://h/b.html", 102),
                     Rec('S', "http://h/b.html", 103), Rec('U', "http://h/c.html", 104),
                     Rec('D', "http://h/b.html", 105, 40, 90), Rec('F', "http://h/c.html", 106),
                     Rec('U', "http://h/old.html", 107), Rec('P', "http://h/old.html", 108),
                     Rec('U', "http://h/日志.html", 109)}));
  ProgressLog log(logFile_);
  log.Load();
  log.Append(PublishedLogLine("http://h/日志.html"));
  ASSERT_TRUE(log.Save());
  PublishJournal journal(journalFile_);

  ASSERT_TRUE(journal.Reconcile(log, true));

  EXPECT_EQ(ReadWholeFile(logFile_),
            history + PublishedLogLine("http://h/日志.html") + PublishedLogLine("http://h/a.html"));
  EXPECT_TRUE(log.IsPublished("http://h/a.html"));
  EXPECT_EQ(journal.Doubts(), (std::vector<Text>{"http://h/e.html", "http://h/b.html"}));
  EXPECT_TRUE(journal.InDoubt("http://h/b.html"));
  EXPECT_FALSE(journal.InDoubt("http://h/c.html"));
  // Only the doubts are left in the journal, each with the time it was
  // begun and how far its POST got.
  const Text compacted = Rec('U', "http://h/e.html", 0) + Rec('D', "http://h/b.html", 102, 40, 90);
  EXPECT_EQ(ReadWholeFile(journalFile_), compacted);
  // A second start changes nothing.
  PublishJournal again(journalFile_);
  ProgressLog log2(logFile_);
  log2.Load();
  ASSERT_TRUE(again.Reconcile(log2, true));
  EXPECT_EQ(log2.WholeText(), log.WholeText());
  EXPECT_EQ(again.Doubts(), (std::vector<Text>{"http://h/e.html", "http://h/b.html"}));
  EXPECT_EQ(ReadWholeFile(journalFile_), compacted);
  EXPECT_EQ(again.DoubtEntries().at(1).time, 102);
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

// What a write cut short by the end of its process leaves: any start of a
// record, up to all of it but its line end. Ignored without a word, and cut
// away before the next record.
TEST_F(JournalTest, ARecordCutShortIsIgnoredAndCutAwayBeforeTheNextOne) {
  // Addresses with line breaks, backslashes and blanks stay whole.
  const Text odd = "http://h/a b\nc\\d.html";
  const Text good = Rec('U', odd, 1) + Rec('P', odd, 2) + Rec('U', "http://h/b.html", 3);
  const Text whole = Rec('D', "http://h/x.html", 1234, 56, 7890);
  std::vector<Text> torn;
  for (std::size_t n = 1; n < whole.size(); ++n) torn.push_back(whole.substr(0, n));
  // Written by the versions before.
  torn.push_back(EarlierRec('U', "http://h/x.html").substr(0, 20));
  torn.push_back("P 9");
  torn.push_back("U 3 abc");
  for (const Text& tail : torn) {
    SCOPED_TRACE(tail);
    ASSERT_TRUE(WriteWholeFile(journalFile_, {good, tail}));
    PublishJournal journal(journalFile_, &FixedClock);
    EXPECT_EQ(journal.Doubts(), std::vector<Text>{"http://h/b.html"});
    EXPECT_EQ(journal.TakeDamageNote(), "");
    ASSERT_TRUE(journal.Begin("http://h/n.html"));
    EXPECT_EQ(ReadWholeFile(journalFile_), good + Rec('U', "http://h/n.html"));
    EXPECT_EQ(journal.Doubts(), std::vector<Text>{"http://h/b.html"})
        << "begun in this process: not a doubt";
    EXPECT_EQ(DoubtsOnDisk(), (std::vector<Text>{"http://h/b.html", "http://h/n.html"}));
  }
}

TEST_F(JournalTest, EachCallWritesOneRecordWithItsTimeAndCrc32) {
  // The checksum is zlib's CRC-32.
  ASSERT_EQ(Crc("U 1 a"), 0x1c7be253u);
  PublishJournal journal(journalFile_, &FixedClock);
  Text expected;
  const auto written = [&](bool ok, const Text& record) {
    EXPECT_TRUE(ok) << journal.LastError();
    expected += record;
    EXPECT_EQ(ReadWholeFile(journalFile_), expected);
  };
  written(journal.Begin("a"), Checked("U@1700000000 1 a"));
  written(journal.Sending("a"), Checked("S@1700000000 1 a"));
  written(journal.Sent("a"), Checked("T@1700000000 1 a"));
  written(journal.Doubt("a", 5, 10), Checked("D@1700000000,5,10 1 a"));
  written(journal.Doubt("a", -1, -1), Checked("D@1700000000,-1,-1 1 a"));
  written(journal.Finish("a", true), Checked("P@1700000000 1 a"));
  written(journal.Finish("a", false), Checked("F@1700000000 1 a"));
  // No record holds a bare line break; the length is that of the address
  // as written.
  written(journal.Begin("x\\y\nz 日"), Checked("U@1700000000 10 x\\\\y\\nz 日"));
  EXPECT_EQ(DoubtsOnDisk(), std::vector<Text>{"x\\y\nz 日"});
}

// Three articles in doubt, and damaged bytes after the first: the records
// after the damage still count, in the files of every version.
enum class Form { kOldest, kEarlier, kCurrent };

Text RecordOf(Form form, char kind, std::string_view address, std::int64_t time) {
  switch (form) {
    case Form::kOldest:
      return OldRec(kind, address);
    case Form::kEarlier:
      return EarlierRec(kind, address);
    case Form::kCurrent:
      break;
  }
  return Rec(kind, address, time);
}

struct DamageCase {
  const char* name;
  Form form;
  Text damage;
};

class JournalDamageTest : public JournalTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(JournalDamageTest, DamageHidesNoDoubtAfterItAndIsReportedOnce) {
  const DamageCase& c = GetParam();
  const Text a = "http://h/1.html", b = "http://h/2.html", d = "http://h/3.html";
  const Text bytes = RecordOf(c.form, 'U', a, 11) + c.damage + RecordOf(c.form, 'U', b, 12) +
                     RecordOf(c.form, 'U', d, 13);
  const bool timed = c.form == Form::kCurrent;
  const Text rewritten = Rec('U', a, timed ? 11 : 0) + Rec('U', b, timed ? 12 : 0) +
                         Rec('U', d, timed ? 13 : 0) + Rec('U', "http://h/4.html");
  ASSERT_TRUE(WriteWholeFile(journalFile_, {bytes}));
  {
    PublishJournal journal(journalFile_, &FixedClock);
    EXPECT_EQ(journal.Doubts(), (std::vector<Text>{a, b, d}));
    const Text note = journal.TakeDamageNote();
    EXPECT_NE(note.find(journalFile_), Text::npos) << note;
    EXPECT_NE(note.find(" " + std::to_string(c.damage.size()) + " 字节损坏"), Text::npos) << note;
    EXPECT_TRUE(note.ends_with("\r\n"));
    EXPECT_EQ(journal.TakeDamageNote(), "");
    // A new record goes after the last one; nothing before it is lost. A
    // file of the oldest form is first written anew in this one.
    ASSERT_TRUE(journal.Begin("http://h/4.html"));
    EXPECT_EQ(ReadWholeFile(journalFile_),
              c.form == Form::kOldest ? rewritten : bytes + Rec('U', "http://h/4.html"));
  }
  PublishJournal reread(journalFile_);
  EXPECT_EQ(reread.Doubts(), (std::vector<Text>{a, b, d, "http://h/4.html"}));
  // Compaction keeps every doubt and drops the damage.
  ProgressLog log(logFile_);
  log.Load();
  ASSERT_TRUE(reread.Reconcile(log, true));
  EXPECT_EQ(ReadWholeFile(journalFile_), rewritten);
  EXPECT_EQ(PublishJournal(journalFile_).TakeDamageNote(), "");
}

Text Flipped(Text record, std::size_t at) {
  record[at] ^= 0x01;
  return record;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, JournalDamageTest,
    ::testing::Values(
        DamageCase{"OldGarbageLine", Form::kOldest, "garbage\n"},
        DamageCase{"OldEmptyLine", Form::kOldest, "\n"},
        DamageCase{"OldLengthTooShort", Form::kOldest, "U 5 http://h/x.html\n"},
        DamageCase{"OldZeroBytes", Form::kOldest, Text("\0\0\0\n", 4)},
        DamageCase{"EarlierGarbageLine", Form::kEarlier, "garbage\n"},
        // One bit of the address changed: the checksum tells.
        DamageCase{"EarlierAddressBitFlipped", Form::kEarlier,
                   Flipped(EarlierRec('U', "http://h/x.html"), 8)},
        DamageCase{"EarlierChecksumBitFlipped", Form::kEarlier,
                   Flipped(EarlierRec('P', "http://h/x.html"), 22)},
        DamageCase{"KindOfAnotherVersion", Form::kEarlier, "X 1 a 00000000\n"},
        DamageCase{"GarbageLine", Form::kCurrent, "garbage\n"},
        DamageCase{"AddressBitFlipped", Form::kCurrent, Flipped(Rec('U', "http://h/x.html"), 20)},
        DamageCase{"TimeBitFlipped", Form::kCurrent, Flipped(Rec('P', "http://h/x.html"), 5)},
        DamageCase{"ChecksumBitFlipped", Form::kCurrent, Flipped(Rec('P', "http://h/x.html"), 34)},
        // A whole record without a checksum is what damage made of one in
        // a file of checksummed records.
        DamageCase{"UncheckedRecordInACheckedFile", Form::kCurrent, OldRec('P', "http://h/2.html")},
        // Only damage puts a bare line break inside a record.
        DamageCase{"BareLineBreakInAnAddress", Form::kCurrent, Checked("U@5 3 a\nb")},
        DamageCase{"AnEscapeOfAnotherVersion", Form::kCurrent, Checked("U@5 3 a\\tb")},
        // The start of a record, and the next record at once after it.
        DamageCase{"ARecordCutShortInTheMiddle", Form::kCurrent, "U@1700000000 15 http://h/x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Damage to one record takes no other record with it, and is reported. Each
// of these once lost the record after the damaged one without a word: its
// doubt gone, so the next run posted that article a second time.
TEST_F(JournalTest, DamageToARecordNeverTakesTheNextOneWithIt) {
  const Text a = "http://h0.cn/a", b = "http://h1.cn/bbb";
  const Text ra = Rec('U', a, 21), rb = Rec('U', b, 22);
  // a's length made to reach b's line end: the bytes up to there would
  // read as one record without a checksum, holding b.
  const std::size_t addressAt = ra.find(' ', ra.find(' ') + 1) + 1;
  const Text reachingB = "U@21 " + std::to_string(ra.size() - addressAt + rb.size() - 1) +
                         ra.substr(ra.find(' ', ra.find(' ') + 1));
  Text lineEndDamaged = ra, lineEndAKind = ra;
  lineEndDamaged.back() = 'X';
  lineEndAKind.back() = 'U';
  // The time now reads as the length of an address running past the end.
  Text timeMarkBlank = Rec('U', b, kNow);
  timeMarkBlank[1] = ' ';
  struct Case {
    const char* name;
    Text bytes;
    std::vector<Text> doubts;
  };
  const Case cases[] = {
      // As the version before wrote them.
      {"a length digit reaching the next line end",
       "U 54 http://h0.cn/a 6bff7fdb\nU 16 http://h1.cn/bbb dce0d56c\n",
       {b}},
      {"the line end damaged",
       "U 14 http://h0.cn/a 6bff7fdbXU 14 http://h1.cn/b 39aafdc4\n",
       {"http://h1.cn/b"}},
      // As this version writes them.
      {"the length reaching the next line end", reachingB + rb, {b}},
      {"the line end damaged, this version", lineEndDamaged + rb, {b}},
      {"the line end turned into a kind", lineEndAKind + rb, {b}},
      {"the line end lost", ra.substr(0, ra.size() - 1) + rb, {b}},
      {"the time mark of the last record damaged", ra + timeMarkBlank, {a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteWholeFile(journalFile_, {c.bytes}));
    {
      PublishJournal journal(journalFile_, &FixedClock);
      EXPECT_EQ(journal.Doubts(), c.doubts);
      EXPECT_NE(journal.TakeDamageNote(), "");
      ASSERT_TRUE(journal.Begin("http://h/n.html"));
    }
    std::vector<Text> after = c.doubts;
    after.push_back("http://h/n.html");
    EXPECT_EQ(DoubtsOnDisk(), after);
  }
}

// A damaged line stays in the file until the next compaction; the records
// written after it, one after another, are each read, whatever bytes they
// put behind the damage. Here the damaged line's length reaches the line
// end of the second record written after it.
TEST_F(JournalTest, ADamagedLineLeftInTheFileTakesNoRecordWrittenAfterIt) {
  const Text a = "http://h/a.html", b = "http://h/b.html";
  std::vector<Text> later;
  Text laterBytes;
  for (int n = 0; n < 4; ++n) {
    later.push_back("http://h/later/" + std::to_string(n) + ".html");
    laterBytes += Rec('U', later.back());
  }
  const Text head = Rec('U', a, 1);
  const Text tail = Rec('U', b, 2);
  // "U LLL http://h/x\n" (17 bytes), its address reaching the line end of
  // the second record written later.
  const std::size_t reach =
      17 + tail.size() + Rec('U', later[0]).size() + Rec('U', later[1]).size() - 1 - 6;
  ASSERT_EQ(std::to_string(reach).size(), 3u);
  for (const Text& damaged : {"U " + std::to_string(reach) + " http://h/x\n",
                              "U@9 " + std::to_string(reach) + " http://h/x 0badc0de\n"}) {
    SCOPED_TRACE(damaged);
    ASSERT_TRUE(WriteWholeFile(journalFile_, {head, damaged, tail}));
    std::vector<Text> doubts{a, b};
    for (const Text& address : later) {
      {
        PublishJournal journal(journalFile_, &FixedClock);
        ASSERT_TRUE(journal.Begin(address));
      }
      doubts.push_back(address);
      PublishJournal reread(journalFile_);
      EXPECT_EQ(reread.Doubts(), doubts);
      EXPECT_NE(reread.TakeDamageNote(), "");
    }
    EXPECT_EQ(ReadWholeFile(journalFile_), head + damaged + tail + laterBytes);
  }
}

// When each doubt was begun and how far its POST got, for people.
TEST_F(JournalTest, DoubtEntriesTellWhenEachWasBegunAndHowFarItsPostGot) {
  using Stage = PublishJournal::DoubtEntry::Stage;
  struct Case {
    const char* name;
    Text records;  // of the address "x"
    Stage stage;
    std::int64_t time;
    const char* text;
  };
  const Case cases[] = {
      {"waiting", Rec('U', "x", 100), Stage::kWaiting, 100,
       "尚未发送（等待发送时中断），网站没有收到"},
      {"sending", Rec('U', "x", 100) + Rec('S', "x", 101), Stage::kSending, 100,
       "开始发送后中断，发送了多少不明"},
      {"sent", Rec('U', "x", 100) + Rec('S', "x", 101) + Rec('T', "x", 102), Stage::kSent, 100,
       "已全部发送，未收到回应"},
      {"partly sent", Rec('U', "x", 100) + Rec('S', "x", 101) + Rec('D', "x", 103, 40, 90),
       Stage::kPartlySent, 100, "已发送 40 / 90 字节，未收到回应"},
      {"all sent, no answer", Rec('U', "x", 100) + Rec('D', "x", 103, 90, 90), Stage::kSent, 100,
       "已全部发送（90 字节），未收到回应"},
      {"partly sent of an unknown total", Rec('U', "x", 100) + Rec('D', "x", 103, 40, -1),
       Stage::kPartlySent, 100, "已发送 40 字节（共多少不明），未收到回应"},
      {"nothing known sent", Rec('U', "x", 100) + Rec('D', "x", 103, -1, -1), Stage::kSending, 100,
       "开始发送后中断，发送了多少不明"},
      {"begun again after an outcome",
       Rec('U', "x", 100) + Rec('F', "x", 101) + Rec('U', "x", 200) + Rec('S', "x", 201),
       Stage::kSending, 200, "开始发送后中断，发送了多少不明"},
      {"compacted", Rec('T', "x", 300), Stage::kSent, 300, "已全部发送，未收到回应"},
      {"the version before", EarlierRec('U', "x"), Stage::kWaiting, 0,
       "旧版记录，不知道发布请求是否已经发出"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteWholeFile(journalFile_, {Rec('U', "first", 50), c.records}));
    PublishJournal journal(journalFile_);
    const std::vector<PublishJournal::DoubtEntry> entries = journal.DoubtEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].address, "first");
    EXPECT_EQ(entries[1].address, "x");
    EXPECT_EQ(entries[1].stage, c.stage);
    EXPECT_EQ(entries[1].time, c.time);
    EXPECT_EQ(DoubtStageText(entries[1]), c.text);
  }
  // A doubt of this process is one at once, with how much went.
  PublishJournal journal(journalFile_, &FixedClock);
  ASSERT_TRUE(journal.Begin("y"));
  ASSERT_TRUE(journal.Sending("y"));
  EXPECT_FALSE(journal.InDoubt("y"));
  ASSERT_TRUE(journal.Doubt("y", 7, 9));
  EXPECT_TRUE(journal.InDoubt("y"));
  const PublishJournal::DoubtEntry entry = journal.DoubtEntries().back();
  EXPECT_EQ(entry.address, "y");
  EXPECT_EQ(entry.time, kNow);
  EXPECT_EQ(DoubtStageText(entry), "已发送 7 / 9 字节，未收到回应");
}

TEST_F(JournalTest, NewJournalIsPrivateAndCompactsToEmptyAfterARun) {
  PublishJournal journal(journalFile_, &FixedClock);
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

// Doubts released or marked published one by one: the others stay; an
// address not in doubt refuses the whole call, naming it, with nothing
// written; marked published puts its line in 日志.log.
TEST_F(JournalTest, DoubtsAreReleasedOrMarkedPublishedOneByOne) {
  const Text history = "开始采集  1\r\n";
  ASSERT_TRUE(WriteWholeFile(logFile_, {history}));
  const Text start = Rec('U', "a", 1) + Rec('U', "b", 2) + Rec('U', "c", 3) + Rec('U', "d", 4) +
                     Rec('S', "d", 5) + Rec('U', "e", 6) + Rec('P', "e", 7);
  ASSERT_TRUE(WriteWholeFile(journalFile_, {start}));
  ProgressLog log(logFile_);
  ASSERT_TRUE(log.Load());
  PublishJournal journal(journalFile_, &FixedClock);

  ASSERT_TRUE(journal.ReleaseDoubts({"a"}));
  EXPECT_EQ(journal.Doubts(), (std::vector<Text>{"b", "c", "d"}));
  Text expected = start + Rec('F', "a");
  EXPECT_EQ(ReadWholeFile(journalFile_), expected);

  // Not in doubt: never begun, published, released just now.
  for (const Text& stranger : {Text("http://h/x.html"), Text("e"), Text("a")}) {
    SCOPED_TRACE(stranger);
    EXPECT_FALSE(journal.ReleaseDoubts({"b", stranger}));
    EXPECT_NE(journal.LastError().find(stranger), Text::npos) << journal.LastError();
    EXPECT_FALSE(journal.MarkPublished({stranger, "c"}, log));
    EXPECT_NE(journal.LastError().find(stranger), Text::npos) << journal.LastError();
    EXPECT_EQ(journal.Doubts(), (std::vector<Text>{"b", "c", "d"}));
    EXPECT_EQ(ReadWholeFile(journalFile_), expected);
    EXPECT_EQ(ReadWholeFile(logFile_), history);
  }

  ASSERT_TRUE(journal.MarkPublished({"c", "d"}, log));
  EXPECT_EQ(journal.Doubts(), std::vector<Text>{"b"});
  EXPECT_EQ(ReadWholeFile(logFile_), history + PublishedLogLine("c") + PublishedLogLine("d"));
  expected += Rec('P', "c") + Rec('P', "d");
  EXPECT_EQ(ReadWholeFile(journalFile_), expected);

  // The next start: b alone in doubt, the rest compacted away.
  PublishJournal next(journalFile_);
  ProgressLog nextLog(logFile_);
  ASSERT_TRUE(nextLog.Load());
  ASSERT_TRUE(next.Reconcile(nextLog, true));
  EXPECT_EQ(next.Doubts(), std::vector<Text>{"b"});
  EXPECT_EQ(ReadWholeFile(journalFile_), Rec('U', "b", 2));
  EXPECT_EQ(ReadWholeFile(logFile_),
            history + PublishedLogLine("c") + PublishedLogLine("d") + PublishedLogLine("e"));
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
      {RunDirLock::Holder::kDoubts, nullptr,
       "改写未确定发布的 xinglan-cli doubts（进程号 " + pid + "）"},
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
