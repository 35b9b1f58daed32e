// Addresses with a user part, and what a UTF-8 back end gets for characters
// GBK lacks.
#include <gtest/gtest.h>

#include "engine/text_work.hpp"
#include "text/encoding.hpp"
#include "web/address.hpp"

namespace xl {
namespace {

struct UserPartCase {
  const char* address;
  const char* masked;
  const char* host;
  int port;
  const char* path;
  const char* userInfo;
};

TEST(UserPart, IsNoPartOfTheHostAndIsMaskedWhenShown) {
  const UserPartCase cases[] = {
      {"http://admin:pw@127.0.0.1:8080/wp-json/wp/v2/posts",
       "http://admin:***@127.0.0.1:8080/wp-json/wp/v2/posts", "127.0.0.1", 8080,
       "/wp-json/wp/v2/posts", "admin:pw"},
      // The last "@" before the path ends it; an "@" later on is the path's.
      {"http://a:p@ss@Host.Example/x@y?q=@", "http://a:***@Host.Example/x@y?q=@", "host.example",
       80, "/x@y?q=@", "a:p@ss"},
      // A user part that names the host itself.
      {"https://h:h@h/h", "https://h:***@h/h", "h", 443, "/h", "h:h"},
      // No password: nothing to hide.
      {"http://token@127.0.0.1/p", "http://token@127.0.0.1/p", "127.0.0.1", 80, "/p", "token"},
      // An "@" after "?" is no user part.
      {"http://host?a=b@c/d", "http://host?a=b@c/d", "host?a=b@c", 80, "/d", ""},
      {"http://127.0.0.1/p", "http://127.0.0.1/p", "127.0.0.1", 80, "/p", ""},
      // GBK: 0x40 ("@") as the trail byte of a character in the password.
      {"http://u:\x81\x40x@h/p", "http://u:***@h/p", "h", 80, "/p", "u:\x81\x40x"},
  };
  for (const UserPartCase& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(MaskedAddress(c.address), c.masked);
    const AddressParts parts = PartsOfAddress(c.address);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.userInfo, c.userInfo);
    EXPECT_EQ(parts.hasUserInfo, *c.userInfo != '\0');
  }
  EXPECT_EQ(AddressWithoutUserInfo("http://a:b@h:1/p"), "http://h:1/p");
  EXPECT_EQ(PercentDecode("p%40ss%20w%2fx%zz%4"), "p@ss w/x%zz%4");
}

TEST(ForeignReferences, OnlyThoseTheDecoderWritesBecomeCharacters) {
  TextConverter converter;
  const std::pair<std::u8string_view, std::u8string_view> cases[] = {
      {u8"a&#160;b&#128512;", u8"a\u00A0b\U0001F600"},
      {u8"&#8364;&#169;", u8"\u20AC\u00A9"},
      // Markup of the page and characters GBK holds stay references.
      {u8"&#60;&#38;&#20013;&#x1F600;&#0160;", u8"&#60;&#38;&#20013;&#x1F600;&#0160;"},
      // Not a reference, or no character.
      {u8"&#160 &#; &#55357; &#1114112; &#99999999;",
       u8"&#160 &#; &#55357; &#1114112; &#99999999;"},
      {u8"&&#160;&#&#160;", u8"&\u00A0&#\u00A0"},
  };
  for (const auto& [in, out] : cases) {
    const std::string text(in.begin(), in.end());
    SCOPED_TRACE(text);
    EXPECT_EQ(ForeignReferencesToUtf8(text, converter), std::string(out.begin(), out.end()));
  }
}

}  // namespace
}  // namespace xl
