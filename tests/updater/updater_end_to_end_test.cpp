// The updater program end to end: started as Auto.exe by a parent that ends
// at once, against a local update service, on a run directory with user data.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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
      res.set_content(package_, "application/gzip");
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
    Write(run_ / "notice.html", "<p>the user's notice</p>");
    BrandingRecord branding;
    branding.caption = "caption";
    branding.logo = "logo";
    branding.updateService = base_ + "/update.txt";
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
  void StartUpdater() {
    const std::string command =
        "env -u DISPLAY sh -c '\"$0\" >/dev/null 2>&1 &' '" + (run_ / "Auto.exe").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string UpdateLog() const {
    return Read(run_ / "User" / "update.log");
  }
  void ExpectUserDataKept() {
    EXPECT_EQ(Read(run_ / "User" / "MDB.mdb"), "the user's tasks");
    EXPECT_EQ(Read(run_ / "日志.log"), "the user's history");
    EXPECT_EQ(Read(run_ / "time.cif"), "5|2时30分");
    EXPECT_EQ(Read(run_ / "cif.ini"), "[配置]");
    EXPECT_EQ(Read(run_ / "notice.html"), "<p>the user's notice</p>");
    EXPECT_TRUE(ReadBrandingRecord(GbkName(run_ / "OEM.edb")).has_value());
  }
  // Nothing is left beside the run directory but the test's own files.
  void ExpectNoLeftovers() {
    for (const auto& e : fs::directory_iterator(top_)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "run" || name == "stage" || name == "package.tar.gz") << name;
    }
  }

  fs::path top_, run_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_, reply_, package_;
};

TEST_F(UpdaterEndToEnd, ReplacesTheProgramFilesKeepsTheDataAndStartsTheNewVersion) {
  reply_ = "9.9.9\n" + base_ + "/package.tar.gz\n" + FileSha256(GbkName(top_ / "package.tar.gz"));
  StartUpdater();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(run_ / "started-new"); })) << UpdateLog();
  EXPECT_FALSE(fs::exists(run_ / "started-old"));
  EXPECT_EQ(Read(run_ / "xinglan"), Program("started-new"));
  EXPECT_EQ(Read(run_ / "libnew.so"), "new library");
  // A file of the old version that the package does not hold is left alone.
  EXPECT_EQ(Read(run_ / "libold.so"), "old library");
  ExpectUserDataKept();
  EXPECT_NE(UpdateLog().find("更新完成，版本 9.9.9"), std::string::npos) << UpdateLog();
  ExpectNoLeftovers();
}

TEST_F(UpdaterEndToEnd, APackageWithAWrongSha256IsRefusedAndTheOldProgramStarts) {
  reply_ = "9.9.9\n" + base_ + "/package.tar.gz\n" + std::string(64, '0');
  StartUpdater();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(run_ / "started-old"); })) << UpdateLog();
  EXPECT_EQ(Read(run_ / "xinglan"), Program("started-old"));
  EXPECT_FALSE(fs::exists(run_ / "libnew.so"));
  ExpectUserDataKept();
  EXPECT_NE(UpdateLog().find("更新失败：更新包的 SHA-256 不符"), std::string::npos) << UpdateLog();
  ExpectNoLeftovers();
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
