// Versions, the service's reply, the update check against a local service,
// and the branding record's optional service address.
#include "updater/update_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "signing_support.hpp"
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

const std::string kSig(128, 'b');

TEST(ParseUpdateReply, TakesFiveLinesAndRefusesAnythingElse) {
  auto info = ParseUpdateReply("1.2.0\r\nhttp://h/p.tar.gz\r\n" + std::string(64, 'A') +
                               "\r\n42\r\n" + kSig + "\r\n");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->version, "1.2.0");
  EXPECT_EQ(info->package, "http://h/p.tar.gz");
  EXPECT_EQ(info->sha256, kSha);  // lower case
  EXPECT_EQ(info->size, 42u);
  EXPECT_EQ(info->signature, std::string(64, '\xbb'));
  EXPECT_TRUE(ParseUpdateReply("\n 1.2 \n\nhttp://h/p\n" + kSha + "\n0\n" + kSig).has_value());

  const std::string tail = "\n1\n" + kSig;
  for (const std::string& bad : std::vector<std::string>{
           "", "1.2.0\nhttp://h/p", "1.2\nhttp://h/p\n" + kSha, "v1.2\nhttp://h/p\n" + kSha + tail,
           "1.2\nh/p\n" + kSha + tail, "1.2\nhttp://h/p\n" + kSha.substr(1) + tail,
           "1.2\nhttp://h/p\n" + kSha.substr(1) + "g" + tail,
           "1.2\nhttp://h/p\n" + kSha + "\n-1\n" + kSig,
           "1.2\nhttp://h/p\n" + kSha + "\n1x\n" + kSig,
           "1.2\nhttp://h/p\n" + kSha + "\n1\n" + kSig.substr(2),
           "1.2\nhttp://h/p\n" + kSha + tail + "\nmore", "<html>404</html>"}) {
    EXPECT_FALSE(ParseUpdateReply(bad).has_value()) << bad;
  }
}

// Every signed part is covered: a reply whose version, address, SHA-256 or
// size differs from what was signed, an unsigned one and one signed by
// another key are all refused.
TEST(CheckUpdateReply, AcceptsOnlyWhatTheKeySigned) {
  const TestSigningKeys vendor, other;
  const std::string good = vendor.Reply("1.2.0", "https://h/p.tar.gz", kSha, 42);
  UpdateInfo info;
  EXPECT_EQ(CheckUpdateReply(good, vendor.publicKey, &info), std::nullopt);
  EXPECT_EQ(info.package, "https://h/p.tar.gz");
  // The built-in key is not the test's.
  EXPECT_NE(CheckUpdateReply(good, "", &info), std::nullopt);

  const std::string forgedSig = good.substr(good.rfind('\n', good.size() - 2) + 1);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string reply = good;
    reply.replace(reply.find(from), from.size(), to);
    return reply;
  };
  const struct {
    std::string reply;
    std::string key;
    const char* why;
  } cases[] = {
      {replaced("1.2.0", "1.2.1"), vendor.publicKey, "签名不符"},
      {replaced("https://h/", "https://evil/"), vendor.publicKey, "签名不符"},
      {replaced(kSha, std::string(64, 'c')), vendor.publicKey, "签名不符"},
      {replaced("\n42\n", "\n43\n"), vendor.publicKey, "签名不符"},
      {good, other.publicKey, "签名不符"},
      {other.Reply("1.2.0", "https://h/p.tar.gz", kSha, 42), vendor.publicKey, "签名不符"},
      {"1.2.0\nhttps://h/p.tar.gz\n" + kSha + "\n", vendor.publicKey, "没有签名"},
  };
  for (const auto& c : cases) {
    const std::optional<Text> why = CheckUpdateReply(c.reply, c.key, &info);
    ASSERT_TRUE(why.has_value()) << c.reply;
    EXPECT_NE(why->find(c.why), std::string::npos) << *why;
  }
}

TEST(IsAllowedUpdateAddress, HttpsOrThisMachineOnly) {
  for (const char* good : {"https://example.org/u.txt", "HTTPS://example.org/",
                           "http://127.0.0.1/u", "http://127.0.0.1:8080/u", "http://[::1]:9/u"}) {
    EXPECT_TRUE(IsAllowedUpdateAddress(good)) << good;
  }
  for (const char* bad :
       {"http://example.org/u", "file:///etc/passwd", "ftp://h/p", "http://127.0.0.1.evil.org/u",
        "http://127.0.0.10/u", "https://", "gopher://127.0.0.1/", "http://localhost/u", ""}) {
    EXPECT_FALSE(IsAllowedUpdateAddress(bad)) << bad;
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
  const TestSigningKeys vendor;
  reply_ = vendor.Reply("1.0.1", "http://127.0.0.1/p.tar.gz", kSha, 1);
  UpdateCheck check = CheckForUpdate(Address("/reply"), "1.0.0", vendor.publicKey);
  EXPECT_EQ(check.outcome, O::kNewer);
  EXPECT_EQ(check.info.version, "1.0.1");

  for (const char* same : {"1.0.1", "1.0.1.0", "2.0"}) {
    check = CheckForUpdate(Address("/reply"), same, vendor.publicKey);
    EXPECT_EQ(check.outcome, O::kUpToDate) << same;
    EXPECT_EQ(UpdateCheckMessage(check), "软件目前是最新版不需要再更新");
  }

  // The window refuses a reply that is not signed, or not by the vendor,
  // and says so; likewise a package address that is not https.
  const struct {
    std::string reply;
    const char* message;
  } refused[] = {
      {"1.0.1\nhttp://127.0.0.1/p.tar.gz\n" + kSha,
       "更新服务的回复没有签名，可能是伪造的，不予更新"},
      {TestSigningKeys().Reply("1.0.1", "http://127.0.0.1/p.tar.gz", kSha, 1),
       "更新服务的回复签名不符，可能是伪造的，不予更新"},
      {vendor.Reply("1.0.1", "file:///etc/passwd", kSha, 1),
       "更新包的地址不是 https 地址，不予更新：file:///etc/passwd"},
      {vendor.Reply("1.0.1", "http://example.org/p.tar.gz", kSha, 1),
       "更新包的地址不是 https 地址，不予更新：http://example.org/p.tar.gz"},
  };
  for (const auto& c : refused) {
    reply_ = c.reply;
    check = CheckForUpdate(Address("/reply"), "1.0.0", vendor.publicKey);
    EXPECT_EQ(check.outcome, O::kRefused) << c.reply;
    EXPECT_EQ(UpdateCheckMessage(check), c.message);
  }
  // The service's own address: https only, too.
  check = CheckForUpdate("file:///etc/passwd", "1.0.0", vendor.publicKey);
  EXPECT_EQ(check.outcome, O::kUnreachable);
  EXPECT_EQ(UpdateCheckMessage(check), "无法连接更新服务：只接受 https 地址：file:///etc/passwd");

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

// A service or package server that never stops sending: the reply is cut
// off at its longest, the package as it passes its signed size, and neither
// is kept growing in memory or on the disk.
TEST_F(UpdateService, EndlessAnswersAreCutOffAtTheirLimit) {
  std::atomic<std::uint64_t> sent{0};
  server_.Get("/endless", [&sent](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&sent](std::size_t, httplib::DataSink& sink) {
                                       const std::string block(64 * 1024, 'x');
                                       if (sent > std::uint64_t{512} * 1024 * 1024) {
                                         sink.done();
                                         return true;
                                       }
                                       sent += block.size();
                                       return sink.write(block.data(), block.size());
                                     });
  });
  const UpdateCheck check = CheckForUpdate(Address("/endless"), "1.0.0");
  EXPECT_EQ(check.outcome, UpdateCheck::Outcome::kUnreachable);
  EXPECT_EQ(UpdateCheckMessage(check), "无法连接更新服务：更新服务的回复过长（超过 65536 字节）");

  char pattern[] = "/tmp/xl_fetch_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path file = fs::path(pattern) / "package.tar.gz";
  Text reason;
  EXPECT_FALSE(
      FetchToFile(Address("/endless"), GbkName(file), 1000000, std::chrono::seconds(60), &reason));
  EXPECT_EQ(reason, "更新包超过签名给出的大小（1000000 字节），已停止下载");
  EXPECT_LE(fs::file_size(file), 1000000u);
  // Ended by the size, not by the server: far less than it would have sent.
  EXPECT_LT(sent.load(), std::uint64_t{64} * 1024 * 1024);

  // A package of exactly its size arrives whole.
  const std::string package(300000, 'p');
  server_.Get("/package", [&package](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/gzip");
  });
  EXPECT_TRUE(FetchToFile(Address("/package"), GbkName(file), package.size(),
                          std::chrono::seconds(60), &reason))
      << reason;
  EXPECT_EQ(fs::file_size(file), package.size());
  fs::remove_all(pattern);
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
