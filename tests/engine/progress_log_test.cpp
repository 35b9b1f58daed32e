// ProgressLog: the history text, its published index and 日志.log in step.
#include "engine/progress_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/process_state.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;

Text PublishedLine(std::string_view address) {
  return "采集页面地址： " + Text(address) + "采集并发布成功\r\n";
}

class ProgressLogTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing six X characters in place, so the template has to be a
    // writable string that ends in them. A null result means no directory was made, and the ASSERT
    // ends the test before dir_ is set.
    std::string tmpl = (fs::temp_directory_path() / "xl-plog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = JoinPath(GbkName(dir_), "日志.log");
  }
  // Removes the whole temporary directory, including anything a failed test left behind, such as
  // directories or ".old" files.
  void TearDown() override { fs::remove_all(dir_); }
  Bytes OnDisk() const { return ReadWholeFile(file_); }
  // Returns 0 when stat fails, for example when the file is missing. The tests compare inodes to
  // tell two Save paths apart: a file grown in place keeps its inode, while a new file moved onto
  // the name gets a different one.
  ino_t Inode() const {
    struct stat st {};
    return ::stat(OsPath(file_).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  fs::path dir_;
  Text file_;
};

// The first Save has empty text and no file, yet it still succeeds. OnDisk then reads "", so a
// missing file and an empty one read the same here. The two Appends before the last Save are both
// written by that one Save.
TEST_F(ProgressLogTest, SaveKeepsFileEqualToText) {
  ProgressLog log(file_);
  EXPECT_TRUE(log.Save());  // empty text, no file yet
  EXPECT_EQ(OnDisk(), "");
  log.Append("开始采集  1\r\n");
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(OnDisk(), log.WholeText());
  log.Append("正在登陆后台\r\n");
  log.Append("登陆成功\r\n");
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(OnDisk(), "开始采集  1\r\n正在登陆后台\r\n登陆成功\r\n");
}

TEST_F(ProgressLogTest, AppendsOnlyNewBytesAfterAppends) {
  ProgressLog log(file_);
  log.Append("a\r\n");
  ASSERT_TRUE(log.Save());
  const ino_t first = Inode();
  ASSERT_NE(first, 0u);
  log.Append("b\r\n");
  ASSERT_TRUE(log.Save());
  // Same file, grown in place: no rewrite through a temporary file.
  EXPECT_EQ(Inode(), first);
  EXPECT_EQ(OnDisk(), "a\r\nb\r\n");
}

// Replace makes the next Save rewrite the whole file through a new file. Appending still works
// after that rewrite, and later saves add only the new bytes.
TEST_F(ProgressLogTest, ReplaceRewritesWholeFileAtomically) {
  ProgressLog log(file_);
  log.Append("a\r\nb\r\n");
  ASSERT_TRUE(log.Save());
  const ino_t first = Inode();
  log.Replace("edited\r\n");
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(OnDisk(), "edited\r\n");
  EXPECT_NE(Inode(), first);  // a new file took the old one's name
  log.Append("c\r\n");
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(OnDisk(), "edited\r\nc\r\n");
}

// Another writer overwrote the file with "x". If Save only appended, the file would read
// "xsecond". Instead the whole text is written back. The same happens once the file is deleted, so
// a missing file is recreated in full.
TEST_F(ProgressLogTest, FileChangedBehindItsBackIsRewritten) {
  ProgressLog log(file_);
  log.Append("first line\r\n");
  ASSERT_TRUE(log.Save());
  ASSERT_TRUE(WriteWholeFile(file_, {"x"}));
  log.Append("second\r\n");
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(OnDisk(), "first line\r\nsecond\r\n");
  fs::remove(OsPath(file_));
  log.Append("third\r\n");
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(OnDisk(), "first line\r\nsecond\r\nthird\r\n");
}

// The file stays open between saves; whatever another program does to it
// in between, the next save leaves the file equal to the text.
TEST_F(ProgressLogTest, OutsideChangeBetweenSavesIsMended) {
  // name labels the round through SCOPED_TRACE. apply changes the file behind the log's back,
  // using the OS form of the path.
  struct Change {
    const char* name;
    void (*apply)(const fs::path& file);
  };
  const Change changes[] = {
      {"replaced", [](const fs::path& f) { ASSERT_TRUE(WriteWholeFile(GbkName(f), {"x"})); }},
      {"deleted", [](const fs::path& f) { fs::remove(f); }},
      {"renamed away", [](const fs::path& f) { fs::rename(f, fs::path(f) += ".old"); }},
      {"appended to", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "other\r\n"; }},
      {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }},
  };
  // Each round gets a fresh directory, so a leftover ".old" file or changed contents from one
  // round cannot affect the next.
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    ProgressLog log(file_);
    log.Append("first\r\n");
    ASSERT_TRUE(log.Save());
    log.Append("second\r\n");
    ASSERT_TRUE(log.Save());  // an append to the file kept open
    change.apply(OsPath(file_));
    log.Append("third\r\n");
    ASSERT_TRUE(log.Save());
    // In the "appended to" round, the line written by the other program does not survive. The file
    // ends up holding exactly the log's text.
    EXPECT_EQ(OnDisk(), "first\r\nsecond\r\nthird\r\n");
    log.Append("fourth\r\n");
    ASSERT_TRUE(log.Save());
    // A further Save after the mend must still leave the file equal to the text. This shows the
    // log's idea of the file stays in step after it has been repaired.
    EXPECT_EQ(OnDisk(), log.WholeText());
  }
}

// Load fills both the text and the published index from the file. The Save that follows keeps the
// inode, so after Load the log treats the file as already matching its text and appends only the
// new line.
TEST_F(ProgressLogTest, LoadThenAppendKeepsHistory) {
  const Text history = "开始采集  3\r\n" + PublishedLine("http://h/1.html");
  ASSERT_TRUE(WriteWholeFile(file_, {history}));
  ProgressLog log(file_);
  log.Load();
  EXPECT_EQ(log.WholeText(), history);
  EXPECT_TRUE(log.IsPublished("http://h/1.html"));
  const ino_t first = Inode();
  log.Append("任务完成\r\n");
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(Inode(), first);
  EXPECT_EQ(OnDisk(), history + "任务完成\r\n");
}

TEST_F(ProgressLogTest, ZeroBytesAreLoadedAndNothingAfterThemIsLost) {
  // The explicit length of 7 keeps the zero byte in the string. A plain C string would stop there,
  // and the published line after it would be lost.
  const Text history = std::string("ab\0cd\r\n", 7) + PublishedLine("http://h/1.html");
  ASSERT_TRUE(WriteWholeFile(file_, {history}));
  ProgressLog log(file_);
  log.Load();
  EXPECT_EQ(log.WholeText(), history);
  EXPECT_TRUE(log.IsPublished("http://h/1.html"));
  log.Append("任务完成\r\n");
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(OnDisk(), history + "任务完成\r\n");
}

// A directory at the log's path makes Save fail. LastError is then the path followed by the reason
// text. Once the directory is gone, Save succeeds and LastError is cleared to "".
TEST_F(ProgressLogTest, SaveFailureNamesTheFileAndTheCause) {
  fs::create_directory(OsPath(file_));
  ProgressLog log(file_);
  log.Append("a\r\n");
  EXPECT_FALSE(log.Save());
  EXPECT_EQ(log.LastError(), file_ + "：这是一个目录");
  fs::remove(OsPath(file_));
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(log.LastError(), "");
}

TEST_F(ProgressLogTest, MissingFileLoadsEmpty) {
  ProgressLog log(file_);
  log.Load();
  EXPECT_EQ(log.WholeText(), "");
}

// The parent directory does not exist, so Save fails. The in-memory text and index still answer
// queries. After the directory is created, the next Save writes the whole text.
TEST_F(ProgressLogTest, UnwritablePlaceFailsQuietly) {
  const fs::path missing = dir_ / "gone";
  ProgressLog log(JoinPath(GbkName(missing), "日志.log"));
  log.Append(PublishedLine("a"));
  EXPECT_FALSE(log.Save());
  EXPECT_TRUE(log.IsPublished("a"));  // the text still answers
  fs::create_directory(missing);
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(ReadWholeFile(log.FileName()), log.WholeText());
}

// Each case lists the pieces passed to Append in order, the address to query, and whether that
// address should count as published.
struct IndexCase {
  const char* name;
  std::vector<std::string> appends;
  std::string address;
  bool published;
};

// GoogleTest prints a parameter through this overload, so failure messages show only the case
// name.
void PrintTo(const IndexCase& c, std::ostream* os) {
  *os << c.name;
}

class PublishedIndexTest : public testing::TestWithParam<IndexCase> {};

// The index built from many Appends must give the same answer as one built by Replace with the
// same text. Where the text was split between appends must not change the result.
TEST_P(PublishedIndexTest, AnswersLikeASearchOfTheText) {
  const IndexCase& c = GetParam();
  // An empty file name is enough here, because these tests never call Save.
  ProgressLog log("");
  for (const auto& piece : c.appends) log.Append(piece);
  EXPECT_EQ(log.IsPublished(c.address), c.published);
  // The same text taken whole answers the same.
  ProgressLog whole("");
  whole.Replace(log.WholeText());
  EXPECT_EQ(whole.IsPublished(c.address), c.published);
}

// kDone and kHeadText are the tail and head that PublishedLine wraps around an address. The cases
// split them across Appends to test matching at any boundary.
const std::string kDone = "采集并发布成功";
const std::string kHeadText = "采集页面地址： ";

// An address counts only when it lies exactly between a head and a later tail, so a prefix or
// suffix of a published address does not count. Every head occurrence starts a candidate, so an
// inner head publishes "q" too. The address may contain line breaks, the head, or the tail. A tail
// before the head matches nothing. In LineSplitByEnter-style splits, head and tail may each be cut
// at byte 7 or byte 5 across appends.
INSTANTIATE_TEST_SUITE_P(
    Histories, PublishedIndexTest,
    testing::Values(
        IndexCase{"PublishedLine", {PublishedLine("http://a/1.html")}, "http://a/1.html", true},
        IndexCase{"OtherAddress", {PublishedLine("http://a/1.html")}, "http://a/2.html", false},
        IndexCase{
            "StartOfPublishedAddress", {PublishedLine("http://a/1.html")}, "http://a/1", false},
        IndexCase{"EndOfPublishedAddress", {PublishedLine("http://a/1.html")}, "1.html", false},
        IndexCase{"FetchLineOnly",
                  {"采集页面地址 http://a/1.html\r\n", "发布失败\r\n"},
                  "http://a/1.html",
                  false},
        IndexCase{"AmongManyLines",
                  {"开始采集  1\r\n", PublishedLine("x"), "采集页面地址 y\r\n", PublishedLine("y"),
                   "任务完成\r\n"},
                  "y",
                  true},
        IndexCase{"HeadAndTailInSeparateAppends",
                  {"foo " + kHeadText, "http://a/", "1.html", kDone + "\r\n"},
                  "http://a/1.html",
                  true},
        IndexCase{"HeadSplitAcrossAppends",
                  {"x" + kHeadText.substr(0, 7), kHeadText.substr(7) + "a" + kDone},
                  "a",
                  true},
        IndexCase{"TailSplitAcrossAppends",
                  {kHeadText + "a" + kDone.substr(0, 5), kDone.substr(5) + "\r\n"},
                  "a",
                  true},
        IndexCase{"EmptyAddress", {PublishedLine("")}, "", true},
        IndexCase{"AddressHoldingTheHead",
                  {PublishedLine("p" + kHeadText + "q")},
                  "p" + kHeadText + "q",
                  true},
        IndexCase{"InnerHeadAlsoCounts", {PublishedLine("p" + kHeadText + "q")}, "q", true},
        IndexCase{
            "AddressHoldingTheTail", {PublishedLine("a" + kDone + "b")}, "a" + kDone + "b", true},
        IndexCase{"SpansLines", {kHeadText + "a\r\n", "b" + kDone + "\r\n"}, "a\r\nb", true},
        IndexCase{"TailBeforeHead", {kDone + kHeadText + "a\r\n"}, "a", false},
        // The head's first byte as the trail byte of a character is no head.
        IndexCase{"HeadAtTrailByte", {"\x81" + kHeadText.substr(0) + "a" + kDone}, "a", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Replace drops entries found only in the old text, so "a" is gone. Entries in the new text are
// indexed, Append extends the index after a Replace, and Replace("") clears it.
TEST(PublishedIndexReplaceTest, FollowsEditsAndLoads) {
  ProgressLog log("");
  log.Append(PublishedLine("a"));
  log.Append(PublishedLine("b"));
  log.Replace(PublishedLine("b") + PublishedLine("c"));
  EXPECT_FALSE(log.IsPublished("a"));
  EXPECT_TRUE(log.IsPublished("b"));
  EXPECT_TRUE(log.IsPublished("c"));
  log.Append(PublishedLine("d"));
  EXPECT_TRUE(log.IsPublished("d"));
  log.Replace("");
  EXPECT_FALSE(log.IsPublished("b"));
}

// Enough lines for the index to grow several times, appended and taken whole.
TEST(PublishedIndexReplaceTest, ManyLines) {
  // The 3000 published lines are built into one log by Append and into another by a single
  // Replace. Both logs must then answer the same queries.
  ProgressLog appended("");
  Text whole;
  for (int i = 0; i < 3000; ++i) {
    const Text line = PublishedLine("http://a/" + std::to_string(i) + ".html");
    appended.Append(line);
    whole += line;
  }
  ProgressLog replaced("");
  replaced.Replace(whole);
  for (const ProgressLog* log : {&appended, &replaced}) {
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(log->IsPublished("http://a/" + std::to_string(i) + ".html")) << i;
    }
    EXPECT_FALSE(log->IsPublished("http://a/3000.html"));
    EXPECT_FALSE(log->IsPublished("http://a/1"));
  }
}

// The address is 100000 bytes long. Dropping its first byte gives text that does not start right
// after the head, so it must not count.
TEST(PublishedIndexReplaceTest, VeryLongAddress) {
  const Text address = "http://a/" + Text(100000, 'x');
  ProgressLog log("");
  log.Append(PublishedLine(address));
  EXPECT_TRUE(log.IsPublished(address));
  EXPECT_FALSE(log.IsPublished(address.substr(1)));
}

// Edits in place: the index answers for the edited text, also for lines
// appended after the edit.
struct EditCase {
  const char* name;
  Text before;
  // at is the text whose first occurrence in before marks pos. erase bytes are removed there and
  // insert is put in their place.
  Text at;  // the edit begins where this first stands in before
  std::size_t erase;
  Text insert;
  Text address;
  bool published;
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class PublishedIndexEditTest : public testing::TestWithParam<EditCase> {};

// Every before text publishes "b", and the ASSERT checks the index was built before the edit. The
// expected text is produced by std::string::replace on a copy. An Append after the edit checks the
// index still grows correctly.
TEST_P(PublishedIndexEditTest, AnswersForTheEditedText) {
  const EditCase& c = GetParam();
  ProgressLog log("");
  log.Append(c.before);
  ASSERT_TRUE(log.IsPublished("b"));  // the index was built before the edit
  const std::size_t pos = c.before.find(c.at);
  ASSERT_NE(pos, Text::npos);
  log.Edit(pos, c.erase, c.insert);
  Text edited = c.before;
  edited.replace(pos, c.erase, c.insert);
  EXPECT_EQ(log.WholeText(), edited);
  EXPECT_EQ(log.IsPublished(c.address), c.published);
  log.Append(PublishedLine("new"));
  EXPECT_TRUE(log.IsPublished("new"));
  EXPECT_EQ(log.IsPublished(c.address), c.published);
}

// LineSplitByEnter inserts "\r\n" where "b" and the tail first meet, inside the "ab" line. The
// text becomes head, "a\r\nb", tail, so "ab" is no longer published. TailCharacterErased removes
// the first two bytes of the tail, which breaks the match for "a".
INSTANTIATE_TEST_SUITE_P(
    Edits, PublishedIndexEditTest,
    testing::Values(EditCase{"ErasedLineIsNoLongerPublished",
                             "x\r\n" + PublishedLine("a") + PublishedLine("b"), PublishedLine("a"),
                             PublishedLine("a").size(), "", "a", false},
                    EditCase{"OtherLinesStay", "x\r\n" + PublishedLine("a") + PublishedLine("b"),
                             PublishedLine("a"), PublishedLine("a").size(), "", "b", true},
                    EditCase{"TypedLineIsPublished", "x\r\n" + PublishedLine("b"), "x", 1,
                             PublishedLine("c"), "c", true},
                    EditCase{"ChangedAddressOld", PublishedLine("a1") + PublishedLine("b"), "a1", 2,
                             "a2", "a1", false},
                    EditCase{"ChangedAddressNew", PublishedLine("a1") + PublishedLine("b"), "a1", 2,
                             "a2", "a2", true},
                    EditCase{"TailCharacterErased", PublishedLine("a") + PublishedLine("b"), kDone,
                             2, "", "a", false},
                    EditCase{"LineSplitByEnter", PublishedLine("ab") + PublishedLine("b"),
                             "b" + kDone, 0, "\r\n", "ab", false}),
    [](const auto& info) { return std::string(info.param.name); });

// After an Edit, the next Save replaces the whole file, even though an Append came after the edit.
// Later appends grow that rewritten file in place again.
TEST_F(ProgressLogTest, SaveAfterAnEditRewritesTheFile) {
  ProgressLog log(file_);
  log.Append("第一行\r\n第二行\r\n");
  ASSERT_TRUE(log.Save());
  const ino_t before = Inode();
  log.Edit(Text("第一行\r\n").size(), 4, "新");
  log.Append("第三行\r\n");
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(OnDisk(), "第一行\r\n新行\r\n第三行\r\n");
  EXPECT_NE(Inode(), before);  // replaced whole, not appended to
  const ino_t rewritten = Inode();
  log.Append("第四行\r\n");  // then appended to again
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(OnDisk(), log.WholeText());
  EXPECT_EQ(Inode(), rewritten);
}

// Edit clamps to the text. Erasing 100 bytes at position 1 of "ab" removes only "b", giving "aX".
// Position 100 is past the end of "aX", so it is treated as the end and "Y" is appended.
TEST_F(ProgressLogTest, EditIsClampedToTheText) {
  ProgressLog log(file_);
  log.Append("ab");
  log.Edit(1, 100, "X");
  EXPECT_EQ(log.WholeText(), "aX");
  log.Edit(100, 1, "Y");
  EXPECT_EQ(log.WholeText(), "aXY");
}

// A load given up half way (the window closed) leaves no part of the
// history behind and is no success, so nothing may save over the file.
TEST_F(ProgressLogTest, CancelledLoadLeavesNothing) {
  // 20 << 20 bytes is 20 MiB. With the flag already set, Load returns false, reports "cancelled"
  // and keeps no text. With the flag cleared, the same call loads all of it.
  const Text history(20 << 20, 'x');
  ASSERT_TRUE(WriteWholeFile(file_, {history}));
  ProgressLog log(file_);
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(log.Load(&cancel));
  EXPECT_EQ(log.LoadError(), "cancelled");
  EXPECT_EQ(log.WholeText(), "");
  cancel = false;
  EXPECT_TRUE(log.Load(&cancel));
  EXPECT_EQ(log.WholeText().size(), history.size());
}

// Every path is derived from the run directory given to the constructor. The embedded log uses
// LogPath, and stopFlag and collectedCount start at zero.
TEST(ProcessStateTest, FilesLieInTheRunDirectory) {
  ProcessState state("/srv/采集");
  EXPECT_EQ(state.DatabasePath(), "/srv/采集/User/MDB.mdb");
  EXPECT_EQ(state.IniPath(), "/srv/采集/cif.ini");
  EXPECT_EQ(state.LogPath(), "/srv/采集/日志.log");
  EXPECT_EQ(state.log.FileName(), state.LogPath());
  EXPECT_EQ(state.CookiePath(), "/srv/采集/User/cookies.txt");
  EXPECT_EQ(state.BrandingPath(), "/srv/采集/OEM.edb");
  EXPECT_EQ(state.stopFlag, 0);
  EXPECT_EQ(state.collectedCount, 0);
}

}  // namespace
}  // namespace xl
