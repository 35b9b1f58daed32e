#include "web/address.hpp"

#include <gtest/gtest.h>

namespace xl {
namespace {

struct AddressCase {
  const char* address;
  const char* host;      // HostOfAddress(address, false)
  const char* hostPort;  // HostOfAddress(address, true)
  const char* path;
  int port;
  bool https;
};

const AddressCase kAddressCases[] = {
    // Capitals, a port and no path.
    {"http://WWW.Example.COM:8080", "www.example.com", "www.example.com:8080", "/", 8080, false},
    // No scheme: the host runs to the first "/", the path keeps its query.
    {"www.Site.cn/news/list.asp?page=2&x=/y", "www.site.cn", "www.site.cn",
     "/news/list.asp?page=2&x=/y", 80, false},
    // A query right after the host belongs to the host.
    {"http://example.com?id=3", "example.com?id=3", "example.com?id=3", "/", 80, false},
    // A colon with nothing after it: port 0, the scheme's default.
    {"http://example.com:/a", "example.com", "example.com:", "/a", 0, false},
    {"http://example.com:80abc/x", "example.com", "example.com:80abc", "/x", 80, false},
    {"http://example.com:8080/a:b", "example.com", "example.com:8080", "/a:b", 8080, false},
    // "https://" is read like "http://", with its own default port.
    {"https://Secure.Example.com/login?next=/", "secure.example.com", "secure.example.com",
     "/login?next=/", 443, true},
    {"https://example.com:8443", "example.com", "example.com:8443", "/", 8443, true},
    {"http://a.com/r?u=https://b.com/", "a.com", "a.com", "/r?u=https://b.com/", 80, false},
    // Any other scheme is not looked for: its name becomes the host.
    {"ftp://example.com/file", "ftp", "ftp:", "//example.com/file", 0, false},
    // The scheme may stand anywhere; the host starts after it.
    {"see http://Example.com/x", "example.com", "example.com", "/x", 80, false},
    // The scheme is looked for with its letter case.
    {"HTTP://HOST.com/x", "http", "http:", "//HOST.com/x", 0, false},
    {"", "", "", "/", 80, false},
    // GBK bytes pass through; only ASCII letters are lowered.
    {"http://\xD6\xD0\xCE\xC4.COM/\xB9\xFA", "\xD6\xD0\xCE\xC4.com", "\xD6\xD0\xCE\xC4.com",
     "/\xB9\xFA", 80, false},
};

TEST(AddressParts, Table) {
  for (const AddressCase& c : kAddressCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(HostOfAddress(c.address, false), c.host);
    EXPECT_EQ(HostOfAddress(c.address, true), c.hostPort);
    EXPECT_EQ(PathOfAddress(c.address), c.path);
    EXPECT_EQ(PortOfAddress(c.address), c.port);
    EXPECT_EQ(IsHttpsAddress(c.address), c.https);
  }
}

// The path is found after the host, compared without regard to case, so a
// host name repeated inside the path does not confuse it.
TEST(AddressParts, PathStartsAfterTheHostWrittenInAnyCase) {
  EXPECT_EQ(PathOfAddress("http://Host.COM/host.com/x"), "/host.com/x");
}

}  // namespace
}  // namespace xl
