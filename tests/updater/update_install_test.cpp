// The updater's install step in-process, against a local update service:
// what a signed package may and may not do to the program folder.
#include "updater/update_install.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "signing_support.hpp"
#include "text/paths.hpp"
#include "updater/update_client.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/xl_install_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    run_ = top_ / "run";
    stage_ = top_ / "stage";
    Write(stage_ / "xinglan", "new program");
    Write(stage_ / "libnew.so", "new library");

    Write(run_ / "xinglan", "old program");
    for (const auto& [name, bytes] : UserFiles()) Write(run_ / name, bytes);

    server_.Get("/update.txt", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(reply_, "text/plain");
    });
    server_.Get("/package.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_, "application/gzip");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  // The data files of a run directory and what the user has in them.
  std::vector<std::pair<fs::path, std::string>> UserFiles() const {
    return {
        {"xinglan.ini", "[network]\nfetch_ahead=4\n"},
        {fs::path("User") / "MDB.mdb", "the user's tasks"},
        {fs::path("User") / "cookies.txt", "the user's cookies"},
        {fs::path("User") / "publish.journal", "the user's journal"},
        {"cif.ini", "[配置]"},
        {"time.cif", "5|2时30分"},
        {OsPath("日志.log"), "the user's history"},
        {"OEM.edb", "the brand's record"},
        {"notice.html", "the user's notice"},
    };
  }
  void ExpectUserFilesKept() const {
    for (const auto& [name, bytes] : UserFiles()) EXPECT_EQ(Read(run_ / name), bytes) << name;
  }

  // Packs the stage with tar's own arguments (after "tar -czf PACKAGE"),
  // serves it and signs a reply for it.
  void Pack(const std::string& tarArgs) {
    const fs::path package = top_ / "package.tar.gz";
    const std::string command = "tar -czf '" + package.string() + "' " + tarArgs + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    package_ = Read(package);
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    reply_ = keys_.Reply("9.9.9", base + "/package.tar.gz", FileSha256(GbkName(package)),
                         package_.size());
  }
  UpdateResult Update() const {
    return UpdateRunDirectory(GbkName(run_),
                              "http://127.0.0.1:" + std::to_string(port_) + "/update.txt",
                              keys_.publicKey, "1.0.0");
  }
  // Nothing written beside the run directory, no staging folder left in it.
  void ExpectNothingOutside() const {
    for (const auto& e : fs::directory_iterator(top_)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "run" || name == "stage" || name == "package.tar.gz") << name;
    }
    for (const auto& e : fs::directory_iterator(run_)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".update-")) << e.path();
    }
  }

  fs::path top_, run_, stage_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string reply_, package_;
  TestSigningKeys keys_;
};

// A name that would land outside the folder it is unpacked in is refused
// with that reason, before anything is unpacked or moved.
TEST_F(UpdateInstall, NamesThatLeaveTheFolderRefuseThePackage) {
  Write(stage_ / "sub" / "keep", "inside");
  Write(stage_ / "evil", "escaped");
  const std::string stage = stage_.string();
  const struct {
    std::string tarArgs;
    std::string why;
  } cases[] = {
      // tar keeps "../" and a leading "/" only when told to (-P).
      {"-P -C '" + stage + "/sub' ../evil ../xinglan keep", "更新包中的 ../evil 含有“..”"},
      {"-P -C '" + stage + "' xinglan '" + stage + "/evil'",
       "更新包中的 " + stage + "/evil 是绝对路径"},
      {"-P -C '" + stage + "' --transform 's,^evil,sub/../../evil,' xinglan evil",
       "更新包中的 sub/../../evil 含有“..”"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tarArgs);
    Pack(c.tarArgs);
    const UpdateResult result = Update();
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.reason.find(c.why), std::string::npos) << result.reason;
    EXPECT_NE(result.reason.find("程序目录之外"), std::string::npos) << result.reason;
    EXPECT_EQ(Read(run_ / "xinglan"), "old program");
    EXPECT_FALSE(fs::exists(run_ / "evil"));
    ExpectUserFilesKept();
    ExpectNothingOutside();
  }
}

// A link out of the folder, deep in the package, is refused as a link
// whatever its name.
TEST_F(UpdateInstall, ALinkOutOfTheFolderRefusesThePackage) {
  Write(stage_ / "dir" / "libnew.so", "new library");
  fs::create_symlink("../../elsewhere", stage_ / "dir" / "up");
  Pack("-C '" + stage_.string() + "' xinglan dir");
  const UpdateResult result = Update();
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.reason.find("不是普通文件"), std::string::npos) << result.reason;
  EXPECT_EQ(Read(run_ / "xinglan"), "old program");
  EXPECT_FALSE(fs::exists(run_ / "dir"));
  ExpectNothingOutside();
}

// A package packed from a folder holding data files (a fresh installation's
// settings, database, log) installs its program but never the data: the
// user's files stay byte for byte, and the result names what was left out.
TEST_F(UpdateInstall, DataFilesInThePackageNeverReplaceTheUsers) {
  for (const auto& [name, bytes] : UserFiles()) Write(stage_ / name, "from the package");
  Write(stage_ / "Auto.exe", "another updater");
  Pack("-C '" + stage_.string() + "' .");
  const UpdateResult result = Update();
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(Read(run_ / "xinglan"), "new program");
  EXPECT_EQ(Read(run_ / "libnew.so"), "new library");
  ExpectUserFilesKept();
  EXPECT_FALSE(fs::exists(run_ / "Auto.exe"));
  std::vector<Text> kept = result.kept;
  std::sort(kept.begin(), kept.end());
  std::vector<Text> expected = {"Auto.exe",    "OEM.edb",  "User",        "cif.ini",
                                "notice.html", "time.cif", "xinglan.ini", "日志.log"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
  ExpectNothingOutside();

  // A data file the user does not have yet is not made by an update either.
  fs::remove(run_ / "xinglan.ini");
  reply_ = keys_.Reply("9.9.10", "http://127.0.0.1:" + std::to_string(port_) + "/package.tar.gz",
                       FileSha256(GbkName(top_ / "package.tar.gz")), package_.size());
  ASSERT_TRUE(Update().ok);
  EXPECT_FALSE(fs::exists(run_ / "xinglan.ini"));
}

}  // namespace
}  // namespace xl
