// CookieJar: the cookies every exchange of a session shares, kept by host.
//
// A cookie belongs to the host that set it: without a Path attribute it goes
// with every request to that host (a login under /admin/ serves a publish
// address under /api/ as well); with a Path it goes only to that path and
// below it. A Domain attribute that names the host or a parent of it widens
// the cookie to that domain's hosts; one that names another domain drops the
// cookie. A Set-Cookie line without "=" is a cookie with an empty name, sent
// back as its value alone. Cookies with an expiry (Expires or Max-Age) are
// the ones kept on disk; an expiry in the past removes the cookie.
//
// Not thread-safe: WebSession guards its jar with a mutex of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xl {

struct Cookie {
  std::string domain;      // lower-case host or domain, without a leading "."
  bool tailMatch = false;  // also the hosts below domain (a Domain attribute)
  std::string path = "/";
  bool secure = false;      // only over https
  std::int64_t expiry = 0;  // seconds since 1970; 0 = ends with the process
  std::string name;         // may be empty
  std::string value;
};

class CookieJar {
 public:
  // One Set-Cookie header value (what follows "Set-Cookie:") of a response
  // from host (no port), at time now (seconds since 1970).
  void Store(std::string_view setCookie, std::string_view host, std::int64_t now);
  // The Cookie header value for a request to host and path (a query after
  // "?" is ignored): "name=value" pairs joined by "; ", longer paths first;
  // "" when no cookie goes there.
  std::string HeaderFor(std::string_view host, std::string_view path, bool https,
                        std::int64_t now) const;

  // The cookies with an expiry after now, one line each in the cookie
  // file's form: domain, tail match, path, secure, expiry, name, value,
  // separated by tabs, each line ending in "\n".
  std::string PersistentLines(std::int64_t now) const;
  // Takes back the cookies of such lines that have not expired; other lines
  // (comments, blank or broken ones) are passed over.
  void LoadLines(std::string_view lines, std::int64_t now);

  const std::vector<Cookie>& Cookies() const { return cookies_; }

 private:
  // Replaces the cookie of the same name, domain and path, or adds it; an
  // expired one only removes its namesake.
  void Put(Cookie cookie, std::int64_t now);

  std::vector<Cookie> cookies_;  // in the order they were first set
};

}  // namespace xl
