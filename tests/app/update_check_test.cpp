// "检测更新" against a local update service, the update window and "更新".
#include <httplib.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app_fixture.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "updater/update_client.hpp"
#include "updater/version.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace {

// A local HTTP service for each test: its two routes answer with whatever reply_ and package_ hold
// at the moment of the request, so a test can change the answer between clicks.
class UpdateCheckTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The handler reads reply_ when a request comes in, not when it is registered, so a later
    // assignment to reply_ changes the next answer.
    server_.Get("/update.txt", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(reply_, "text/plain");
    });
    server_.Get("/package.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_, "application/gzip");
    });
    // Binding to a free loopback port before the server thread starts makes port_ known at once,
    // so Service() can build the address before anything is served.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The wait loop below keeps SetUp from returning before the server is running, so the first
    // click finds it up.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The app is torn down first; stop() then makes listen_after_bind return, so join does not
  // block.
  void TearDown() override {
    AppTest::TearDown();
    server_.stop();
    thread_.join();
  }
  // The record carries the test's own public key and the given service address; an ASSERT inside
  // this void helper returns only from the helper, not from the test.
  void OpenWithService(const std::string& service) {
    BrandingRecord record;
    record.updateKey = publicKey_;
    record.caption = "测试采集器";
    record.logo = MakePng(10, 10);
    record.noticePage = "notice.html";
    record.updateService = service;
    WriteBranding(record);
    CreateDatabase();
    ASSERT_NE(Open(), nullptr);
  }
  std::string Service() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/update.txt";
  }
  // Replies signed with the test's own vendor key, which the record carries.
  std::string Sign(const std::string& version, const std::string& package,
                   const std::string& sha256, std::uint64_t size) const {
    // Signed with secretKey_, whose pair publicKey_ is what OpenWithService puts in the record, so
    // the app accepts these replies.
    return SignUpdateReply(UpdateInfo{version, package, sha256, size, ""}, secretKey_);
  }
  std::string Reply(const std::string& version) const {
    // Only the version varies; the package fields stay fixed, and the tests that use this reply
    // never start the real updater.
    return Sign(version, "http://127.0.0.1/p.tar.gz", std::string(64, 'a'), 1);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string reply_;
  std::string package_;
  // Sized to the libsodium public-key length and filled by secretKey_'s initializer below.
  std::string publicKey_ = std::string(crypto_sign_PUBLICKEYBYTES, '\0');
  // Members are initialised in declaration order, so publicKey_ already has its full size when
  // this lambda writes into it; one key pair is made per fixture.
  std::string secretKey_ = [this] {
    std::string secret(crypto_sign_SECRETKEYBYTES, '\0');
    if (sodium_init() >= 0) {
      crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey_.data()),
                          reinterpret_cast<unsigned char*>(secret.data()));
    }
    return secret;
  }();
};

TEST_F(UpdateCheckTest, SaysUpToDateNoServiceOrWhyTheServiceFailed) {
  OpenWithService(Service());
  bool windowShown = false;
  window_->showUpdateWindow = [&](UpdateWindow&) { windowShown = true; };

  // A reply with the running program's own version gives the up-to-date message.
  reply_ = Reply(ProgramVersion());
  ClickTool(6);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, L"软件目前是最新版不需要再更新");
  EXPECT_EQ(messages_[0].title, L"信息：");

  // Each later case adds one message; the window callback stays unrun through all five.
  reply_ = "<html>busy</html>";
  ClickTool(6);
  EXPECT_EQ(messages_.back().text, L"更新服务的回复无法识别");

  // A reply nobody signed opens no update window, and says why.
  reply_ = "9999.0\nhttp://127.0.0.1/p.tar.gz\n" + std::string(64, 'a');
  ClickTool(6);
  EXPECT_EQ(messages_.back().text, L"更新服务的回复没有签名，可能是伪造的，不予更新");

  // A path the server has no route for, so it answers HTTP 404.
  window_->updateService = "http://127.0.0.1:" + std::to_string(port_) + "/none";
  ClickTool(6);
  EXPECT_EQ(messages_.back().text, L"无法连接更新服务：HTTP 404");

  window_->updateService = "";
  ClickTool(6);
  EXPECT_EQ(messages_.back().text, L"没有设置更新服务地址，无法检测更新");
  EXPECT_FALSE(windowShown);
}

TEST_F(UpdateCheckTest, NewerVersionOpensTheUpdateWindowWhoseUpdateWritesAutoExeAndEnds) {
  OpenWithService(Service());
  // A version newer than the program's, so the update window opens.
  reply_ = Reply("9999.0");
  // A longer Auto.exe from an earlier update: replaced, not written into.
  const Bytes stored = std::string(StoredUpdaterBytes());
  ASSERT_GT(stored.size(), 1000u);
  EXPECT_EQ(stored.substr(1, 3), "ELF");
  ASSERT_TRUE(WriteWholeFile("Auto.exe", {Bytes(stored.size() + 4096, 'x')}));

  std::vector<Text> started;
  int ended = 0;
  // Auto.exe goes into the run directory, where ReadWholeFile looks for it.
  window_->programFolder = state_->runDir;
  std::vector<Text> startedArgs;
  // Records the program and its arguments instead of starting anything, and reports success.
  window_->startUpdater = [&](const Text& program, const std::vector<Text>& args) {
    started.push_back(program);
    startedArgs = args;
    return true;
  };
  window_->endProgram = [&] { ++ended; };
  // Checks the window, then clicks 更新 by sending a button event straight to 按钮1, so the whole
  // update runs inside ClickTool.
  window_->showUpdateWindow = [&](UpdateWindow& w) {
    EXPECT_EQ(w.GetTitle(), L"软件自动更新程序");
    EXPECT_EQ(w.GetSize(), wxSize(351, 173));
    EXPECT_FALSE(w.HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(w.HasFlag(wxMAXIMIZE_BOX));
    EXPECT_FALSE(w.HasFlag(wxMINIMIZE_BOX));
    EXPECT_EQ(w.标签1->GetLabel(), L"检测有新版本发布\n请您更新软件最新版\n本正常使用");
    // Characters 29 pixels high (the em size), in a CJK serif face.
    const wxFont font = w.标签1->GetFont();
    // Points times the display's vertical PPI over 72 gives pixels.
    EXPECT_NEAR(font.GetFractionalPointSize() * wxGetDisplayPPI().y / 72.0, 29.0, 0.01);
    EXPECT_EQ(font.GetFaceName(), "Noto Serif CJK SC");
    EXPECT_EQ(w.按钮1->GetLabel(), L"更新");
    EXPECT_EQ(w.按钮1->GetPosition(), wxPoint(48, 112));
    EXPECT_EQ(w.按钮2->GetLabel(), L"关闭");
    EXPECT_EQ(w.按钮2->GetPosition(), wxPoint(192, 112));
    wxCommandEvent click(wxEVT_BUTTON, w.按钮1->GetId());
    click.SetEventObject(w.按钮1);
    w.按钮1->ProcessWindowEvent(click);
  };
  ClickTool(6);
  EXPECT_TRUE(messages_.empty());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], JoinPath(state_->runDir, "Auto.exe"));
  // The updater waits for this program and reads the record it read.
  EXPECT_EQ(startedArgs, (std::vector<Text>{"--wait-pid", std::to_string(::getpid()), "--branding",
                                            state_->BrandingPath()}));
  EXPECT_EQ(ReadWholeFile("Auto.exe"), stored);
  // The updater written is the one built with this program.
  std::ifstream built(std::string(XL_BINARY_DIR) + "/bin/xinglan-updater", std::ios::binary);
  EXPECT_EQ(stored, std::string(std::istreambuf_iterator<char>(built), {}));
  // The owner must be able to execute Auto.exe for it to be started.
  EXPECT_NE(
      std::filesystem::status(dir_ / "Auto.exe").permissions() & std::filesystem::perms::owner_exec,
      std::filesystem::perms::none);
  EXPECT_EQ(ended, 1);
}

// The whole chain with the real updater: "更新" writes and starts Auto.exe,
// which installs the package from the local service and starts the new
// xinglan, the user's data untouched.
TEST_F(UpdateCheckTest, UpdateInstallsTheNewVersionThroughTheRealUpdater) {
  namespace fs = std::filesystem;
  // The new program is a script that writes started-new beside itself, which PumpUntil waits for
  // below.
  const std::string newProgram = "#!/bin/sh\necho started > \"$(dirname \"$0\")/started-new\"\n";
  // The stage folder and the package are made beside dir_ and removed before the window opens, so
  // only the bytes held in package_ remain.
  const fs::path stage = dir_.string() + ".stage";
  fs::create_directories(stage);
  std::ofstream(stage / "xinglan", std::ios::binary) << newProgram;
  fs::permissions(stage / "xinglan", fs::perms::owner_all, fs::perm_options::add);
  const fs::path packageFile = dir_.string() + ".package.tar.gz";
  ASSERT_EQ(
      std::system(
          ("tar -czf '" + packageFile.string() + "' -C '" + stage.string() + "' xinglan").c_str()),
      0);
  // package_ is what the server hands out; the signed reply carries its SHA-256 and size.
  package_ = ReadWholeFile(GbkName(packageFile));
  reply_ = Sign("9999.0", "http://127.0.0.1:" + std::to_string(port_) + "/package.tar.gz",
                FileSha256(GbkName(packageFile)), package_.size());
  fs::remove_all(stage);
  fs::remove(packageFile);

  OpenWithService(Service());
  // An old program and user files whose content is compared after the update.
  ASSERT_TRUE(WriteWholeFile("xinglan", {"#!/bin/sh\necho old\n"}));
  ASSERT_TRUE(WriteWholeFile("time.cif", {"5|2时30分"}));
  const Bytes database = ReadWholeFile("User/MDB.mdb");
  int ended = 0;
  window_->endProgram = [&] { ++ended; };
  // The test goes on after "更新": the updater does not wait for it (no
  // --wait-pid), and reads the record it is given.
  window_->programFolder = state_->runDir;
  // Keeps only arguments 2 and 3 ("--branding" and the record's path, as the second test expects),
  // dropping --wait-pid, and starts the real updater detached.
  window_->startUpdater = [](const Text& program, const std::vector<Text>& args) {
    return StartDetached(program, {args.at(2), args.at(3)});
  };
  window_->showUpdateWindow = [](UpdateWindow& w) {
    wxCommandEvent click(wxEVT_BUTTON, w.按钮1->GetId());
    click.SetEventObject(w.按钮1);
    w.按钮1->ProcessWindowEvent(click);
  };
  ClickTool(6);
  EXPECT_EQ(ended, 1);
  // On failure the updater's log is printed with the message.
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir_ / "started-new"); }, 60000))
      << ReadWholeFile("User/update.log");
  EXPECT_EQ(ReadWholeFile("xinglan"), newProgram);
  EXPECT_EQ(ReadWholeFile("time.cif"), "5|2时30分");
  EXPECT_EQ(ReadWholeFile("User/MDB.mdb"), database);
  EXPECT_NE(ReadWholeFile("User/update.log").find("更新完成，版本 9999.0"), std::string::npos);
}

}  // namespace
}  // namespace xl::testing
