// Memory blocks and files through the one set of stream operations.
#include "text/stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "text/paths.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;

// Creates a fresh directory under the system temporary directory and removes it, with everything
// inside it, when the object is destroyed. Each test that uses one therefore starts with an empty
// directory.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "xl-stream-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer; the
    // string's data() provides that buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // Converts the directory's OS path back to GBK and then joins the name. The result is in the GBK
  // form that the stream and whole-file functions expect.
  Text File(std::string_view name) const { return JoinPath(GbkName(path_), name); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Each stream test runs once on a memory block and once on a file.
class StreamTest : public testing::TestWithParam<bool> {
 protected:
  // Builds the stream under test. The parameter true gives a file in dir_, and false gives a
  // memory block. Any content is written first, and the stream is then rewound, so reads begin at
  // byte 0.
  std::unique_ptr<Stream> Make(std::string_view content = "") {
    std::unique_ptr<Stream> s;
    if (GetParam()) {
      // This first open makes the file exist and leaves it empty, so the reopen below finds a file
      // that is already there.
      s = FileStream::Open(dir_.File("s.bin"), OpenMode::kCreate);
      // Mode 4 is write only; reopen for reading too.
      s = FileStream::Open(dir_.File("s.bin"), OpenMode::kReadWrite);
    } else {
      s = std::make_unique<MemoryBlock>();
    }
    EXPECT_TRUE(s);
    if (!content.empty()) {
      EXPECT_TRUE(s->WriteBytes(content));
    }
    // Writing leaves the position at the end; without this rewind, every read in the tests would
    // start at the end and return nothing.
    s->SeekToStart();
    return s;
  }
  // Each test instance has its own directory, so file-backed tests never see each other's s.bin.
  TempDir dir_;
};

TEST_P(StreamTest, ReadLineSplitsAtLfAndDropsCr) {
  // "x\r\ny": the first read consumes "x\r\n" and returns "x". The second returns "y" without a
  // terminator and reaches the end. Reading again at the end gives an empty line.
  auto s = Make("x\r\ny");
  EXPECT_EQ(s->ReadLine(), "x");
  EXPECT_FALSE(s->AtEnd());
  EXPECT_EQ(s->ReadLine(), "y");
  EXPECT_TRUE(s->AtEnd());
  EXPECT_EQ(s->ReadLine(), "");
}

// Only LF ends a line, and only a CR directly before it is dropped, so a lone CR stays in the
// line. A zero byte or 0x1A also ends a line, which turns the 7-byte case into "a", "b", "c". A
// final terminator adds no empty line.
TEST_P(StreamTest, ReadLineCases) {
  struct {
    std::string bytes;
    TextList lines;
  } cases[] = {
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\rb\r\n", {"a\rb"}},
      {"a\r", {"a\r"}},
      {std::string("a\0b\x1A"
                   "c\r\n",
                   7),
       {"a", "b", "c"}},
      {std::string("\0\0\x1A", 3), {"", "", ""}},
      {"\x81\x41\r\n\xD6\xD0", {"\x81\x41", "\xD6\xD0"}},
      // Long lines cross the read chunks, with the CR at a chunk's last byte.
      {std::string(255, 'x') + "\r\n" + std::string(5000, 'y') + "\r\nz",
       {std::string(255, 'x'), std::string(5000, 'y'), "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 20)));
    auto s = Make(c.bytes);
    TextList lines;
    // Every call must advance: at most one line per byte.
    for (size_t guard = 0; !s->AtEnd() && guard <= c.bytes.size(); ++guard) {
      lines.push_back(s->ReadLine());
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_P(StreamTest, ReadTextStopsAtZeroOrCtrlZButConsumes) {
  auto s =
      Make(std::string("ab\x1A"
                       "cd\0ef",
                       8));
  // ReadText(5) consumes all five bytes ("ab", 0x1A, "cd") but returns only the text before 0x1A,
  // as the position check shows.
  EXPECT_EQ(s->ReadText(5), "ab");
  EXPECT_EQ(s->Position(), 5);
  EXPECT_EQ(s->ReadText(), "");  // the zero byte comes first
  // Seeking to 6 steps past the zero byte at index 5, so the next read returns what follows it.
  s->Seek(6);
  EXPECT_EQ(s->ReadText(), "ef");
  EXPECT_TRUE(s->AtEnd());
  EXPECT_EQ(s->ReadText(), "");

  auto t = Make("\xD6\xD0\x81\x41xyz");
  EXPECT_EQ(t->ReadText(), "\xD6\xD0\x81\x41xyz");
  t->SeekToStart();
  // A limit larger than the remaining data returns only the bytes that are there.
  EXPECT_EQ(t->ReadText(99), "\xD6\xD0\x81\x41xyz");
}

TEST_P(StreamTest, ReadBytesKeepsZeroBytes) {
  auto s =
      Make(std::string("a\0\x1A"
                       "b",
                       4));
  // Unlike ReadText, ReadBytes keeps zero and 0x1A bytes. Asking past the end returns only the
  // remainder, and a negative count returns empty.
  EXPECT_EQ(s->ReadBytes(3), std::string("a\0\x1A", 3));
  EXPECT_EQ(s->ReadBytes(10), "b");
  EXPECT_EQ(s->ReadBytes(10), "");
  EXPECT_EQ(s->ReadBytes(-1), "");
}

TEST_P(StreamTest, ValuesRoundTrip) {
  auto s = Make();
  const Bytes binary("\0\x01\xFF\0", 4);
  ASSERT_TRUE(s->WriteTextValue("abc"));
  ASSERT_TRUE(s->WriteBytesValue(binary));
  ASSERT_TRUE(s->WriteTextValue(""));
  ASSERT_TRUE(s->WriteBytesValue(""));
  ASSERT_TRUE(s->WriteTextValue("\xD6\xD0"));
  ASSERT_TRUE(s->WriteBytesValue(std::string(70000, 'q')));
  // Each text value is its bytes plus a zero terminator: 4, 1 and 3 bytes. Each byte value is a
  // 4-byte length plus its bytes: 8, 4 and 70004. The 70000-byte value needs more than 16 bits of
  // length.
  EXPECT_EQ(s->Length(), 4 + 8 + 1 + 4 + 3 + 4 + 70000);
  s->SeekToStart();
  EXPECT_EQ(s->ReadTextValue(), "abc");
  EXPECT_EQ(s->ReadBytesValue(), binary);
  EXPECT_EQ(s->ReadTextValue(), "");
  EXPECT_EQ(s->ReadBytesValue(), "");
  EXPECT_EQ(s->ReadTextValue(), "\xD6\xD0");
  EXPECT_EQ(s->ReadBytesValue(), std::string(70000, 'q'));
  EXPECT_TRUE(s->AtEnd());
}

// Cutting the stream shortens it at each listed point. At 3 the "abc" value has no terminator, so
// it reads empty. At 8 only the length field of "hello" is present, and at 12 the value is one
// byte short. Each incomplete value reads empty.
TEST_P(StreamTest, TruncatedValuesReadEmpty) {
  // Layout: "abc\0" | 05 00 00 00 "hello" | "z\0"
  MemoryBlock full;
  full.WriteTextValue("abc");
  full.WriteBytesValue("hello");
  full.WriteTextValue("z");
  // Data() returns the whole block, whatever the current position.
  const Bytes all = full.Data();
  ASSERT_EQ(all.size(), 4u + 9u + 2u);
  struct {
    size_t cut;
    Text first;
    Bytes second;
  } cases[] = {{0, "", ""},     {2, "", ""},          {3, "", ""},
               {4, "abc", ""},  {7, "abc", ""},       {8, "abc", ""},
               {12, "abc", ""}, {13, "abc", "hello"}, {14, "abc", "hello"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cut at " << c.cut);
    auto s = Make(all.substr(0, c.cut));
    EXPECT_EQ(s->ReadTextValue(), c.first);
    EXPECT_EQ(s->ReadBytesValue(), c.second);
    EXPECT_EQ(s->ReadTextValue(), "");  // the last value is never complete here
    EXPECT_TRUE(s->AtEnd());
  }
}

TEST_P(StreamTest, ByteValueLongerThanDataReadsEmpty) {
  auto s =
      Make(std::string("\xFF\xFF\xFF\xFF"
                       "abc",
                       7));
  // The length field 0xFFFFFFFF asks for far more than the 3 bytes that remain. Both reads return
  // empty, and afterwards the stream is at its end.
  EXPECT_EQ(s->ReadBytesValue(), "");
  EXPECT_EQ(s->ReadBytesValue(), "");
  EXPECT_TRUE(s->AtEnd());
}

TEST_P(StreamTest, DeleteDataMovesTheRestUp) {
  struct {
    int at;
    std::int64_t n;
    std::string expected;
  } cases[] = {{3, 4, "012789"},     {0, 10, ""},           {8, 5, "01234567"},
               {3, 0, "0123456789"}, {3, -2, "0123456789"}, {10, 1, "0123456789"}};
  // {3,4} removes "3456". {8,5} removes only the 2 bytes that exist. A zero or negative count, or
  // a position at the end, leaves the data as it was. Every case returns true and keeps the
  // position.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "delete " << c.n << " at " << c.at);
    auto s = Make("0123456789");
    s->Seek(c.at);
    EXPECT_TRUE(s->DeleteData(c.n));
    EXPECT_EQ(s->Position(), c.at);
    EXPECT_EQ(s->Length(), std::int64_t(c.expected.size()));
    s->SeekToStart();
    EXPECT_EQ(s->ReadBytes(100), c.expected);
  }
  // A tail larger than one move chunk.
  std::string big(200000, '\0');
  // A repeating a..z pattern means that moving the tail by a wrong offset changes the bytes read
  // back.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  auto s = Make(big);
  s->Seek(10);
  ASSERT_TRUE(s->DeleteData(7));
  s->SeekToStart();
  EXPECT_EQ(s->ReadBytes(300000), big.substr(0, 10) + big.substr(17));
}

TEST_P(StreamTest, WriteOverwritesAndExtends) {
  // "XYZ" written at 4 overwrites "ef" and grows the length from 6 to 7. Writing at 9, past the
  // end, fills bytes 7 and 8 with zeros.
  auto s = Make("abcdef");
  s->Seek(4);
  EXPECT_TRUE(s->WriteText("XYZ"));
  EXPECT_EQ(s->Length(), 7);
  s->Seek(9);
  EXPECT_TRUE(s->WriteText("!"));
  s->SeekToStart();
  EXPECT_EQ(s->ReadBytes(20), std::string("abcdXYZ\0\0!", 10));
}

// The test names end in Memory for false and File for true.
INSTANTIATE_TEST_SUITE_P(MemoryAndFile, StreamTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(MemoryBlockTest, CloseDropsContent) {
  MemoryBlock m;
  m.WriteText("abc");
  m.Close();
  EXPECT_EQ(m.Length(), 0);
  EXPECT_TRUE(m.AtEnd());
  EXPECT_EQ(m.Data(), "");
}

// ---- open modes ----

struct ModeCase {
  int mode;
  bool exists;  // the file is there before the open
  bool opens;
  bool canRead;
  bool canWrite;
  std::string after;  // content after writing "XY" at position 0 (when it can write)
};

// The table shows that modes 1 to 3 need an existing file and do not create a missing one. Modes 1
// to 3 read only, write only, and read and write. Mode 4 creates the file or empties it and only
// writes. Mode 5 creates the file or keeps its content and only writes. Mode 6 does the same as 5
// but also reads.
TEST(FileStreamModes, Table) {
  const ModeCase cases[] = {
      {1, false, false, false, false, ""}, {1, true, true, true, false, "abcd"},
      {2, false, false, false, false, ""}, {2, true, true, false, true, "XYcd"},
      {3, false, false, false, false, ""}, {3, true, true, true, true, "XYcd"},
      {4, false, true, false, true, "XY"}, {4, true, true, false, true, "XY"},
      {5, false, true, false, true, "XY"}, {5, true, true, false, true, "XYcd"},
      {6, false, true, true, true, "XY"},  {6, true, true, true, true, "XYcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.exists ? " existing" : " missing"));
    TempDir dir;
    const Text name = dir.File("m.txt");
    if (c.exists) {
      ASSERT_TRUE(WriteWholeFile(name, {"abcd"}));
    }
    // The int is cast to OpenMode, so this table depends on the enumerators having the values 1 to
    // 6.
    auto f = FileStream::Open(name, static_cast<OpenMode>(c.mode));
    ASSERT_EQ(f != nullptr, c.opens);
    if (!f) {
      EXPECT_FALSE(fs::exists(dir.path() / "m.txt"));
      continue;
    }
    EXPECT_EQ(f->Position(), 0);
    EXPECT_EQ(f->ReadText(2) == "ab", c.canRead && c.exists);
    // Rewinding after the read attempt makes "XY" land at byte 0 in every mode.
    f->SeekToStart();
    EXPECT_EQ(f->WriteText("XY"), c.canWrite);
    f->Close();
    EXPECT_EQ(ReadWholeFile(name), c.canWrite ? c.after : std::string(c.exists ? "abcd" : ""));
  }
}

TEST(FileStreamModes, DirectoryAndEmptyNameDoNotOpen) {
  TempDir dir;
  EXPECT_EQ(FileStream::Open(GbkName(dir.path()), OpenMode::kRead), nullptr);
  EXPECT_EQ(FileStream::Open("", OpenMode::kReadWriteKeep), nullptr);
}

TEST(FileStreamModes, ClosedStreamFailsQuietly) {
  TempDir dir;
  auto f = FileStream::Open(dir.File("c.txt"), OpenMode::kReadWriteKeep);
  ASSERT_TRUE(f);
  f->Close();
  EXPECT_FALSE(f->WriteText("x"));
  EXPECT_EQ(f->ReadLine(), "");
  EXPECT_TRUE(f->AtEnd());
}

// ---- whole files ----

TEST(WholeFile, ReadWriteAppendDelete) {
  TempDir dir;
  const Text name = dir.File("w.txt");
  // An empty or missing name reads as empty instead of failing.
  EXPECT_EQ(ReadWholeFile(""), "");
  EXPECT_EQ(ReadWholeFile(name), "");
  EXPECT_FALSE(WriteWholeFile("", {"x"}));
  // The members are written back to back with nothing between them, so "ab", "\0c" and "" give the
  // 4 bytes "ab\0c".
  ASSERT_TRUE(WriteWholeFile(name, {"ab", std::string("\0c", 2), ""}));
  EXPECT_EQ(ReadWholeFile(name), std::string("ab\0c", 4));
  ASSERT_TRUE(WriteWholeFile(name, {"z"}));
  EXPECT_EQ(ReadWholeFile(name), "z");
  ASSERT_TRUE(AppendToFile(name, "12"));
  EXPECT_EQ(ReadWholeFile(name), "z12");
  EXPECT_TRUE(DeleteFile(name));
  // Deleting succeeds only while the file exists; the second delete finds nothing.
  EXPECT_FALSE(DeleteFile(name));
  EXPECT_FALSE(DeleteFile(""));
  EXPECT_EQ(ReadWholeFile(GbkName(dir.path())), "");  // a directory reads as empty
}

TEST(WholeFile, ReplacesAtomicallyAndKeepsMode) {
  TempDir dir;
  const Text name = dir.File("log.txt");
  ASSERT_TRUE(WriteWholeFile(name, {"old"}));
  // Setting a mode that is not the default lets the later stat show whether the replacement copied
  // it.
  ASSERT_EQ(::chmod((dir.path() / "log.txt").c_str(), 0640), 0);
  // A reader holding the old file keeps seeing the old bytes: the new file
  // is a different file renamed over it, never the old one rewritten.
  auto reader = FileStream::Open(name, OpenMode::kRead);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(WriteWholeFile(name, {std::string(100000, 'n')}));
  EXPECT_EQ(reader->ReadText(), "old");
  EXPECT_EQ(ReadWholeFile(name), std::string(100000, 'n'));
  struct stat st;
  ASSERT_EQ(::stat((dir.path() / "log.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WholeFile, FailsWhenTheDirectoryIsMissing) {
  TempDir dir;
  // The missing directory "no" is not created, so writing and appending both fail.
  EXPECT_FALSE(WriteWholeFile(dir.File("no/such.txt"), {"x"}));
  EXPECT_FALSE(AppendToFile(dir.File("no/such.txt"), "x"));
}

// A pipe or a device where a file is expected is refused at once, never
// waited on (a FIFO without a writer would block a plain open for ever).
TEST(RegularFile, AnythingElseIsRefusedWithoutWaiting) {
  TempDir dir;
  const fs::path file = dir.path() / "file";
  const fs::path fifo = dir.path() / "fifo";
  const fs::path device = dir.path() / "device";
  ASSERT_TRUE(WriteWholeFile(GbkName(file), {"bytes"}));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link points at a device, so the rejection below shows that the check follows the link to
  // what it names.
  fs::create_symlink("/dev/null", device);
  struct Case {
    const char* name;
    fs::path path;
    int flags;
    int err;  // 0: opened
  };
  const Case cases[] = {
      {"a file, read", file, O_RDONLY, 0},
      {"a file, appended to", file, O_WRONLY | O_APPEND, 0},
      {"a missing file, created", dir.path() / "new", O_WRONLY | O_CREAT, 0},
      {"a missing file, read", dir.path() / "missing", O_RDONLY, ENOENT},
      {"a directory", dir.path(), O_RDONLY, EISDIR},
      {"a FIFO, read", fifo, O_RDONLY, kNotRegularFile},
      {"a FIFO, written", fifo, O_WRONLY | O_CREAT | O_APPEND, kNotRegularFile},
      {"a device, read", device, O_RDONLY, kNotRegularFile},
      {"a device, written", device, O_WRONLY | O_CREAT | O_TRUNC, kNotRegularFile},
  };
  for (const Case& c : cases) {
    // errno is cleared so that a value left over from an earlier case cannot satisfy the check.
    errno = 0;
    const int fd = OpenRegularFile(c.path, c.flags | O_CLOEXEC);
    if (c.err == 0) {
      ASSERT_GE(fd, 0) << c.name << ": " << std::strerror(errno);
      // The descriptor blocks again like any other.
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1) << c.name;
      // Missing files and directories fail with the system's own codes. FIFOs and devices fail
      // with kNotRegularFile, even when O_CREAT is given.
      EXPECT_EQ(errno, c.err) << c.name << ": " << std::strerror(errno);
    }
  }
  // The whole-file helpers: nothing read from them, nothing put in their place.
  for (const fs::path& path : {fifo, device}) {
    EXPECT_EQ(ReadWholeFile(GbkName(path)), "") << path;
    // ReplaceWholeFile takes an OS path and returns an error code, whereas WriteWholeFile reports
    // only success or failure.
    EXPECT_EQ(ReplaceWholeFile(path, {"x"}), kNotRegularFile) << path;
    EXPECT_FALSE(WriteWholeFile(GbkName(path), {"x"})) << path;
  }
  // After the refused writes, the FIFO and the link are still in place, so nothing was renamed
  // over them.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(device));
  EXPECT_EQ(ReadWholeFile(GbkName(file)), "bytes");
}

}  // namespace
}  // namespace xl
