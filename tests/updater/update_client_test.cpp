// Versions, the service's reply, the update check against a local service,
// and the branding record's optional service address.
#include "updater/update_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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
  // An "@" past the host is no user-info.
  for (const char* good : {"http://127.0.0.1/a@b", "http://[::1]:9/u?to=a@b"}) {
    EXPECT_TRUE(IsAllowedUpdateAddress(good)) << good;
  }
  for (const char* bad :
       {"http://example.org/u", "file:///etc/passwd", "ftp://h/p", "http://127.0.0.1.evil.org/u",
        "http://127.0.0.10/u", "https://", "gopher://127.0.0.1/", "http://localhost/u", ""}) {
    EXPECT_FALSE(IsAllowedUpdateAddress(bad)) << bad;
  }
}

// The host is what comes after the user-info: an address that puts a
// loopback address (or anything) in front of an "@" names another host, and
// user-info is refused whatever the scheme.
TEST(IsAllowedUpdateAddress, UserInfoIsRefused) {
  for (const char* bad :
       {"http://127.0.0.1:80@updates.example.org:8080/u.txt", "http://127.0.0.1@evil.example/",
        "http://[::1]@evil.example/u", "http://127.0.0.1:80@127.0.0.1/u",
        "https://user:secret@updates.example.org/u.txt", "https://@updates.example.org/u.txt",
        "HTTP://127.0.0.1:80@localhost:8080/u"}) {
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

// A server on 127.0.0.1 that counts the connections it accepts and answers
// every request with one fixed body: the other host an update address must
// never reach. Tests name it "localhost", which is no loopback address.
class CountingServer {
 public:
  explicit CountingServer(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~CountingServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      const timeval most{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
          "\r\nConnection: close\r\n\r\n" + body_;
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// "http://127.0.0.1:80@localhost:PORT/" names localhost, not 127.0.0.1: the
// service address and the package address with user-info are refused before
// anything connects, with the host they really name.
TEST_F(UpdateService, AddressesWithUserInfoAreRefusedBeforeAnyConnection) {
  using O = UpdateCheck::Outcome;
  const TestSigningKeys vendor;
  CountingServer other(vendor.Reply("9.9.9", "http://127.0.0.1/p.tar.gz", kSha, 1));
  const std::string hostPort = "localhost:" + std::to_string(other.port());

  UpdateCheck check =
      CheckForUpdate("http://127.0.0.1:80@" + hostPort + "/u.txt", "1.0.0", vendor.publicKey);
  EXPECT_EQ(check.outcome, O::kUnreachable);
  EXPECT_EQ(UpdateCheckMessage(check),
            "无法连接更新服务：地址中带有用户名或密码（“@”之前的部分），不予连接：http://" +
                hostPort + "/u.txt");
  // A password is never shown.
  check = CheckForUpdate("https://vendor:secret@" + hostPort + "/u.txt", "1.0.0");
  EXPECT_EQ(check.outcome, O::kUnreachable);
  EXPECT_EQ(UpdateCheckMessage(check).find("secret"), std::string::npos);

  char pattern[] = "/tmp/xl_fetch_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  Text reason;
  EXPECT_FALSE(FetchToFile("http://[::1]@" + hostPort + "/p.tar.gz",
                           GbkName(fs::path(pattern) / "p.tar.gz"), 100, std::chrono::seconds(30),
                           &reason));
  EXPECT_EQ(reason,
            "地址中带有用户名或密码（“@”之前的部分），不予连接：http://" + hostPort + "/p.tar.gz");
  fs::remove_all(pattern);

  reply_ = vendor.Reply("9.9.9", "http://127.0.0.1:80@" + hostPort + "/p.tar.gz", kSha, 1);
  check = CheckForUpdate(Address("/reply"), "1.0.0", vendor.publicKey);
  EXPECT_EQ(check.outcome, O::kRefused);
  EXPECT_EQ(UpdateCheckMessage(check),
            "更新包的地址中带有用户名或密码（“@”之前的部分），不予更新：http://" + hostPort +
                "/p.tar.gz");
  EXPECT_EQ(other.connections(), 0);
}

// Each redirect is held to the rules of the first address before it is
// followed: a hop to another host or to an address with user-info ends the
// fetch without connecting there, also as the second hop.
TEST_F(UpdateService, EveryRedirectIsCheckedBeforeItIsFollowed) {
  CountingServer other("not from the update service");
  const std::string elsewhere = "localhost:" + std::to_string(other.port()) + "/u.txt";
  const auto redirect = [this](const std::string& path, const std::string& to) {
    server_.Get(path, [to](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(to);
      res.set_content("moved", "text/plain");
    });
  };
  redirect("/to-host", "http://" + elsewhere);
  redirect("/to-user-info", "http://127.0.0.1:80@" + elsewhere);
  redirect("/two-hops", "/to-host");
  redirect("/loop", "/loop");
  redirect("/to-reply", "/reply");

  const struct {
    const char* path;
    std::string reason;
  } refused[] = {
      {"/to-host", "不跟随转向（只接受 https 地址）：http://" + elsewhere},
      {"/to-user-info", "不跟随转向（地址中带有用户名或密码）：http://" + elsewhere},
      {"/two-hops", "不跟随转向（只接受 https 地址）：http://" + elsewhere},
      {"/loop", "转向次数过多（超过 10 次）"},
  };
  char pattern[] = "/tmp/xl_fetch_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path file = fs::path(pattern) / "p.tar.gz";
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    const FetchOutcome outcome = FetchAddress(Address(c.path), std::chrono::seconds(30));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.reason, c.reason);
    Text reason;
    EXPECT_FALSE(
        FetchToFile(Address(c.path), GbkName(file), 1000, std::chrono::seconds(30), &reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(fs::file_size(file), 0u);  // no redirect's body either
  }
  EXPECT_EQ(other.connections(), 0);
  fs::remove_all(pattern);

  // On this machine a redirect is followed, and only the last answer is the body.
  reply_ = "the reply";
  const FetchOutcome outcome = FetchAddress(Address("/to-reply"), std::chrono::seconds(30));
  EXPECT_TRUE(outcome.ok) << outcome.reason;
  EXPECT_EQ(outcome.body, "the reply");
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
