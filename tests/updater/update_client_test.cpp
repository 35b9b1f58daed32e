// Versions, the service's reply, the update check against a local service,
// and the branding record's optional service address.
#include "updater/update_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "store/branding.hpp"
#include "text/paths.hpp"
#include "updater/version.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;

struct VersionCase {
  const char* a;
  const char* b;
  int sign;
};
class CompareVersions_ : public ::testing::TestWithParam<VersionCase> {};
TEST_P(CompareVersions_, ComparesPartByPart) {
  const int r = CompareVersions(GetParam().a, GetParam().b);
  EXPECT_EQ((r > 0) - (r < 0), GetParam().sign);
}
INSTANTIATE_TEST_SUITE_P(
    Table, CompareVersions_,
    ::testing::Values(VersionCase{"1.0.0", "1.0.0", 0}, VersionCase{"1.2", "1.2.0", 0},
                      VersionCase{"1.10", "1.9", 1}, VersionCase{"2", "1.99.99", 1},
                      VersionCase{"0.9.1", "1.0", -1}, VersionCase{"1.0.1", "1.0", 1}));

const std::string kSha(64, 'a');

TEST(ParseUpdateReply, TakesThreeLinesAndRefusesAnythingElse) {
  auto info = ParseUpdateReply("1.2.0\r\nhttp://h/p.tar.gz\r\n" + std::string(64, 'A') + "\r\n");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->version, "1.2.0");
  EXPECT_EQ(info->package, "http://h/p.tar.gz");
  EXPECT_EQ(info->sha256, kSha);  // lower case
  EXPECT_TRUE(ParseUpdateReply("\n 1.2 \n\nhttp://h/p\n" + kSha).has_value());

  for (const std::string& bad : std::vector<std::string>{
           "", "1.2.0\nhttp://h/p", "v1.2\nhttp://h/p\n" + kSha, "1.2\nh/p\n" + kSha,
           "1.2\nhttp://h/p\n" + kSha.substr(1), "1.2\nhttp://h/p\n" + kSha.substr(1) + "g",
           "1.2\nhttp://h/p\n" + kSha + "\nmore", "<html>404</html>"}) {
    EXPECT_FALSE(ParseUpdateReply(bad).has_value()) << bad;
  }
}

class UpdateService : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/reply", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(reply_, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  Text Address(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string reply_;
};

TEST_F(UpdateService, SaysNewerUpToDateOrWhyNot) {
  using O = UpdateCheck::Outcome;
  reply_ = "1.0.1\nhttp://127.0.0.1/p.tar.gz\n" + kSha;
  UpdateCheck check = CheckForUpdate(Address("/reply"), "1.0.0");
  EXPECT_EQ(check.outcome, O::kNewer);
  EXPECT_EQ(check.info.version, "1.0.1");

  for (const char* same : {"1.0.1", "1.0.1.0", "2.0"}) {
    check = CheckForUpdate(Address("/reply"), same);
    EXPECT_EQ(check.outcome, O::kUpToDate) << same;
    EXPECT_EQ(UpdateCheckMessage(check), "软件目前是最新版不需要再更新");
  }

  reply_ = "not a reply";
  check = CheckForUpdate(Address("/reply"), "1.0.0");
  EXPECT_EQ(check.outcome, O::kBadReply);
  EXPECT_EQ(UpdateCheckMessage(check), "更新服务的回复无法识别");

  check = CheckForUpdate(Address("/missing"), "1.0.0");
  EXPECT_EQ(check.outcome, O::kUnreachable);
  EXPECT_EQ(UpdateCheckMessage(check), "无法连接更新服务：HTTP 404");

  check = CheckForUpdate("", "1.0.0");
  EXPECT_EQ(check.outcome, O::kNoService);
  EXPECT_EQ(UpdateCheckMessage(check), "没有设置更新服务地址，无法检测更新");
}

TEST_F(UpdateService, AServiceThatCannotBeReachedSaysSoWithTheReason) {
  const Text address = Address("/reply");
  server_.stop();
  thread_.join();
  thread_ = std::thread([] {});
  const UpdateCheck check = CheckForUpdate(address, "1.0.0");
  EXPECT_EQ(check.outcome, UpdateCheck::Outcome::kUnreachable);
  // In Chinese, with curl's words kept for a bug report.
  EXPECT_EQ(UpdateCheckMessage(check), "无法连接更新服务：连接被拒绝 (Couldn't connect to server)");
}

TEST(ProgramVersion, IsTheBuildsDottedVersion) {
  const std::string version = ProgramVersion();
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(version, XL_PROJECT_VERSION);
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;
  EXPECT_EQ(CompareVersions(version, version), 0);
  EXPECT_LT(CompareVersions(version, "9999"), 0);
}

TEST(BrandingUpdateService, OldRecordsOpenWithoutAndNewOnesKeepIt) {
  char pattern[] = "/tmp/xl_branding_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const Text file = GbkName(dir / "OEM.edb");
  BrandingRecord record;
  record.caption = "星澜采集器";
  record.logo = "\x89PNG";
  record.noticePage = "notice.html";
  ASSERT_TRUE(WriteBrandingRecord(file, record));  // five fields, as before
  auto read = ReadBrandingRecord(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->updateService, "");

  record.updateService = "http://127.0.0.1:8080/update.txt";
  ASSERT_TRUE(WriteBrandingRecord(file, record));
  read = ReadBrandingRecord(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->updateService, "http://127.0.0.1:8080/update.txt");
  EXPECT_EQ(read->noticePage, "notice.html");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace xl
