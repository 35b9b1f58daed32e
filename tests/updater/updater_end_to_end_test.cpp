// The updater program end to end: started as Auto.exe by a parent that ends
// at once, against a local update service, on a run directory with user data.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "signing_support.hpp"
#include "store/branding.hpp"
#include "text/paths.hpp"
#include "updater/update_client.hpp"
#include "updater/version.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& file, std::string_view bytes, bool executable = false) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  if (executable) fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds most = 60s) {
  const auto end = std::chrono::steady_clock::now() + most;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A program file that leaves a marker in its directory when started.
std::string Program(const char* marker) {
  return std::string("#!/bin/sh\necho started > \"$(dirname \"$0\")/") + marker + "\"\n";
}

class UpdaterEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef XL_HAVE_UPDATER
    GTEST_SKIP() << "the window program (and its updater) is not built";
#endif
    char pattern[] = "/tmp/xl_update_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    run_ = top_ / "run";

    // The new version's package: a new xinglan, a new library, and names of
    // user data that must not replace the user's.
    const fs::path stage = top_ / "stage" / "xinglan-9.9.9";
    Write(stage / "xinglan", Program("started-new"), true);
    Write(stage / "libnew.so", "new library");
    Write(stage / "time.cif", "1|1时1分");
    Write(stage / "xinglan.ini", "[network]\n");
    Write(stage / "User" / "MDB.mdb", "empty database");
    Write(stage / "notice.html", "<p>package notice</p>");
    const std::string tar = "tar -czf '" + (top_ / "package.tar.gz").string() + "' -C '" +
                            (top_ / "stage").string() + "' xinglan-9.9.9";
    ASSERT_EQ(std::system(tar.c_str()), 0);
    package_ = Read(top_ / "package.tar.gz");

    server_.Get("/update.txt", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(reply_, "text/plain");
    });
    server_.Get("/package.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      ++downloads_;
      res.set_content(package_, "application/gzip");
    });
    server_.Get("/to-file", [this](const httplib::Request&, httplib::Response& res) {
      ++downloads_;
      res.set_redirect("file://" + (top_ / "package.tar.gz").string());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    base_ = "http://127.0.0.1:" + std::to_string(port_);

    // The old installation with the user's data.
    Write(run_ / "xinglan", Program("started-old"), true);
    Write(run_ / "libold.so", "old library");
    Write(run_ / "User" / "MDB.mdb", "the user's tasks");
    Write(run_ / "日志.log", "the user's history");
    Write(run_ / "time.cif", "5|2时30分");
    Write(run_ / "cif.ini", "[配置]");
    Write(run_ / "xinglan.ini", "[network]\nfetch_ahead=4\n");
    Write(run_ / "notice.html", "<p>the user's notice</p>");
    BrandingRecord branding;
    branding.caption = "caption";
    branding.logo = "logo";
    branding.updateService = base_ + "/update.txt";
    branding.updateKey = keys_.publicKey;
    ASSERT_TRUE(WriteBrandingRecord(GbkName(run_ / "OEM.edb"), branding));
    fs::copy_file(fs::path(XL_BINARY_DIR) / "bin" / "xinglan-updater", run_ / "Auto.exe");
  }
  void TearDown() override {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  // Starts Auto.exe from a shell that ends at once, as the window program
  // ends after "更新"; without a display, so no message box waits.
  void StartUpdater(const std::string& args = "") {
    const std::string command = "env -u DISPLAY sh -c '\"$0\" " + args + " >/dev/null 2>&1 &' '" +
                                (run_ / "Auto.exe").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // The reply for the test's package, signed with the test's vendor key.
  std::string Signed(const std::string& version, const std::string& address = "") const {
    const fs::path package = top_ / "package.tar.gz";
    return keys_.Reply(version, address.empty() ? base_ + "/package.tar.gz" : address,
                       FileSha256(GbkName(package)), fs::file_size(package));
  }
  // Packs stage/xinglan-9.9.9 again as the package served.
  void Repack() {
    const std::string tar = "tar -czf '" + (top_ / "package.tar.gz").string() + "' -C '" +
                            (top_ / "stage").string() + "' xinglan-9.9.9";
    ASSERT_EQ(std::system(tar.c_str()), 0);
    package_ = Read(top_ / "package.tar.gz");
  }
  // The old program started again, its files and the user's as they were.
  void ExpectRefused(const std::string& why) {
    ASSERT_TRUE(WaitFor([&] { return fs::exists(run_ / "started-old"); })) << UpdateLog();
    EXPECT_EQ(Read(run_ / "xinglan"), Program("started-old"));
    EXPECT_FALSE(fs::exists(run_ / "libnew.so"));
    ExpectUserDataKept();
    EXPECT_NE(UpdateLog().find("更新失败：" + why), std::string::npos) << UpdateLog();
    ExpectNoLeftovers();
  }
  std::string UpdateLog() const {
    return Read(run_ / "User" / "update.log");
  }
  void ExpectUserDataKept() {
    EXPECT_EQ(Read(run_ / "User" / "MDB.mdb"), "the user's tasks");
    EXPECT_EQ(Read(run_ / "日志.log"), "the user's history");
    EXPECT_EQ(Read(run_ / "time.cif"), "5|2时30分");
    EXPECT_EQ(Read(run_ / "cif.ini"), "[配置]");
    EXPECT_EQ(Read(run_ / "xinglan.ini"), "[network]\nfetch_ahead=4\n");
    EXPECT_EQ(Read(run_ / "notice.html"), "<p>the user's notice</p>");
    EXPECT_TRUE(ReadBrandingRecord(GbkName(run_ / "OEM.edb")).has_value());
  }
  // Nothing is left beside the run directory but the test's own files, and
  // no staging folder inside it.
  void ExpectNoLeftovers() {
    for (const auto& e : fs::directory_iterator(top_)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "run" || name == "stage" || name == "package.tar.gz" || name == "data" ||
                  name == "elsewhere")
          << name;
    }
    for (const auto& e : fs::directory_iterator(run_)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".update-")) << e.path();
    }
  }

  fs::path top_, run_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_, reply_, package_;
  std::atomic<int> downloads_{0};
  TestSigningKeys keys_;
};

TEST_F(UpdaterEndToEnd, ReplacesTheProgramFilesKeepsTheDataAndStartsTheNewVersion) {
  reply_ = Signed("9.9.9");
  StartUpdater();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(run_ / "started-new"); })) << UpdateLog();
  EXPECT_FALSE(fs::exists(run_ / "started-old"));
  EXPECT_EQ(Read(run_ / "xinglan"), Program("started-new"));
  EXPECT_EQ(Read(run_ / "libnew.so"), "new library");
  // A file of the old version that the package does not hold is left alone.
  EXPECT_EQ(Read(run_ / "libold.so"), "old library");
  ExpectUserDataKept();
  EXPECT_NE(UpdateLog().find("更新完成，版本 9.9.9"), std::string::npos) << UpdateLog();
  // The log says which of the package's names were left out as the user's.
  const std::string log = UpdateLog();
  const std::size_t kept = log.find("是用户的数据，未替换");
  ASSERT_NE(kept, std::string::npos) << log;
  const std::string keptLine = log.substr(log.rfind('\n', kept) + 1, kept - log.rfind('\n', kept));
  for (const char* name : {"xinglan.ini", "time.cif", "User", "notice.html"}) {
    EXPECT_NE(keptLine.find(name), std::string::npos) << keptLine;
  }
  ExpectNoLeftovers();
}

TEST_F(UpdaterEndToEnd, APackageWithAWrongSha256IsRefusedAndTheOldProgramStarts) {
  reply_ = keys_.Reply("9.9.9", base_ + "/package.tar.gz", std::string(64, '0'), package_.size());
  StartUpdater();
  ExpectRefused("更新包的 SHA-256 不符");
}

// Replies that must not install, whoever answers the update address: each
// refused before the package is downloaded, the old program started again.
TEST_F(UpdaterEndToEnd, ForgedOlderOrNonHttpsRepliesAreRefusedBeforeAnyDownload) {
  const fs::path package = top_ / "package.tar.gz";
  const std::string sha = FileSha256(GbkName(package));
  const std::string address = base_ + "/package.tar.gz";
  const std::string size = std::to_string(fs::file_size(package));
  const TestSigningKeys stranger;
  const struct {
    std::string reply;
    std::string why;
  } cases[] = {
      // The right SHA-256, but nobody signed it.
      {"9.9.9\n" + address + "\n" + sha + "\n", "更新服务的回复没有签名"},
      {"9.9.9\n" + address + "\n" + sha + "\n" + size + "\n" + std::string(128, '0') + "\n",
       "更新服务的回复签名不符"},
      {stranger.Reply("9.9.9", address, sha, fs::file_size(package)), "更新服务的回复签名不符"},
      {Signed("0.5.0"), "更新服务给出的版本 0.5.0 不比当前版本 " XL_PROJECT_VERSION " 新"},
      {Signed(XL_PROJECT_VERSION), "更新服务给出的版本 " XL_PROJECT_VERSION " 不比当前版本"},
      {Signed("9.9.9", "file://" + package.string()), "更新包的地址不是 https 地址"},
      {Signed("9.9.9", "http://example.org/package.tar.gz"), "更新包的地址不是 https 地址"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    fs::remove(run_ / "started-old");
    fs::remove(run_ / "User" / "update.log");
    reply_ = c.reply;
    StartUpdater();
    ExpectRefused(c.why);
    EXPECT_EQ(downloads_, 0);
  }
}

// A redirect may not leave http and https: the package address on this
// machine sends the updater to a file:// address.
TEST_F(UpdaterEndToEnd, ARedirectToAnotherSchemeIsNotFollowed) {
  reply_ = Signed("9.9.9", base_ + "/to-file");
  StartUpdater();
  ExpectRefused("无法下载更新包：");
  EXPECT_EQ(downloads_, 1);
}

// Anything but plain files and folders refuses the whole package before a
// file is moved: a link could put files elsewhere or the package's files
// could be links to the user's.
TEST_F(UpdaterEndToEnd, LinksDevicesAndFifosInThePackageRefuseTheUpdate) {
  const fs::path stage = top_ / "stage" / "xinglan-9.9.9";
  fs::create_directories(top_ / "elsewhere");
  Write(top_ / "elsewhere" / "libevil.so", "from elsewhere");
  const std::function<void()> odd[] = {
      [&] { fs::create_directory_symlink(top_ / "elsewhere", stage / "lib"); },
      [&] { fs::create_symlink("/etc/passwd", stage / "passwd"); },
      [&] { fs::create_hard_link(stage / "libnew.so", stage / "libcopy.so"); },
      [&] { ASSERT_EQ(::mkfifo((stage / "pipe").c_str(), 0600), 0); },
  };
  const char* names[] = {"lib", "passwd", "libcopy.so", "pipe"};
  for (std::size_t i = 0; i < std::size(odd); ++i) {
    SCOPED_TRACE(names[i]);
    odd[i]();
    Repack();
    fs::remove(stage / names[i]);
    fs::remove(run_ / "started-old");
    fs::remove(run_ / "User" / "update.log");
    reply_ = Signed("9.9.9");
    StartUpdater();
    ExpectRefused("更新包中有不是普通文件的项目");
    EXPECT_FALSE(fs::exists(run_ / "lib")) << names[i];
    EXPECT_FALSE(fs::exists(run_ / "passwd")) << names[i];
  }
}

// The program folder is the updater's own, wherever the data lives: it reads
// the branding record it is given, waits for the program that started it,
// and leaves the data folder as it was.
TEST_F(UpdaterEndToEnd, UpdatesItsOwnFolderAfterTheStartingProgramEnds) {
  const fs::path data = top_ / "data";
  fs::create_directories(data);
  fs::rename(run_ / "OEM.edb", data / "OEM.edb");
  const pid_t window = ::fork();
  ASSERT_GE(window, 0);
  if (window == 0) {
    ::pause();
    ::_exit(0);
  }
  reply_ = Signed("9.9.9");
  // (The test's folders have no blanks: the arguments go through sh unquoted.)
  StartUpdater("--wait-pid " + std::to_string(window) + " --branding " +
               (data / "OEM.edb").string());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(downloads_, 0);
  EXPECT_EQ(Read(run_ / "xinglan"), Program("started-old"));
  ::kill(window, SIGKILL);
  ::waitpid(window, nullptr, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(run_ / "started-new"); })) << UpdateLog();
  EXPECT_EQ(Read(run_ / "libnew.so"), "new library");
  std::vector<std::string> dataFiles;
  for (const auto& e : fs::directory_iterator(data)) dataFiles.push_back(e.path().filename());
  EXPECT_EQ(dataFiles, std::vector<std::string>{"OEM.edb"});
  ExpectNoLeftovers();
}

// The program folder's parent may not be written by the program's user (a
// root-owned /opt): everything happens inside the program folder. As root,
// the updater runs as an unprivileged user owning the program folder.
TEST_F(UpdaterEndToEnd, UpdatesWhenTheParentFolderIsReadOnly) {
  reply_ = Signed("9.9.9");
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  if (::geteuid() == 0) {
    for (const auto& e : fs::recursive_directory_iterator(run_)) {
      ASSERT_EQ(::lchown(e.path().c_str(), user, user), 0);
    }
    ASSERT_EQ(::chown(run_.c_str(), user, user), 0);
    fs::permissions(top_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  } else {
    fs::permissions(top_, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(99);
    ::unsetenv("DISPLAY");
    ::execl((run_ / "Auto.exe").c_str(), "Auto.exe", nullptr);
    ::_exit(98);
  }
  ASSERT_TRUE(WaitFor([&] { return fs::exists(run_ / "started-new"); })) << UpdateLog();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(Read(run_ / "libnew.so"), "new library");
  fs::permissions(top_, fs::perms::owner_all);
  ExpectNoLeftovers();
}

// The log and its folder are the user's alone.
TEST_F(UpdaterEndToEnd, MakesTheUserFolderAndLogPrivate) {
  fs::remove_all(run_ / "User");
  reply_ = "unsigned";
  StartUpdater();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(run_ / "started-old"); })) << UpdateLog();
  EXPECT_EQ(fs::status(run_ / "User").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(run_ / "User" / "update.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(UpdaterEndToEnd, AnUnreachableServiceLeavesTheOldProgram) {
  reply_ = "unused";
  server_.stop();
  thread_.join();
  StartUpdater();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(run_ / "started-old"); })) << UpdateLog();
  EXPECT_EQ(Read(run_ / "xinglan"), Program("started-old"));
  ExpectUserDataKept();
  EXPECT_NE(UpdateLog().find("更新失败：无法连接更新服务："), std::string::npos) << UpdateLog();
}

// Both window-side programs answer --version with the build's one number,
// without a display.
TEST(ProgramVersions, WindowProgramAndUpdaterShowTheBuildsVersion) {
#ifndef XL_HAVE_UPDATER
  GTEST_SKIP() << "the window program is not built";
#endif
  for (const std::string program : {"xinglan", "xinglan-updater"}) {
    const std::string command =
        "env -u DISPLAY '" + std::string(XL_BINARY_DIR) + "/bin/" + program + "' --version";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_EQ(::pclose(pipe), 0) << program;
    ASSERT_TRUE(read) << program;
    EXPECT_EQ(std::string(line), program + " " XL_PROJECT_VERSION "\n");
  }
}

}  // namespace
}  // namespace xl
