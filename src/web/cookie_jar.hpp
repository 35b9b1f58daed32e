// CookieJar: the cookies every exchange of a session shares, kept by host.
//
// A cookie belongs to the host that set it: without a Path attribute it goes
// with every request to that host (a login under /admin/ serves a publish
// address under /api/ as well); with a Path it goes only to that path and
// below it. A Domain attribute that names the host or a parent of it widens
// the cookie to that domain's hosts; one that names another domain, or a
// public suffix (com.cn, co.uk: the public suffix list through libpsl),
// drops the cookie. A Set-Cookie line without "=" is a cookie with an empty
// name, sent back as its value alone. Cookies with an expiry (Expires or
// Max-Age) are the ones kept on disk; an expiry in the past removes the
// cookie.
//
// What no site may plant: a name, value or path holding a control byte
// (below 0x20, or 0x7F: a bare CR would split the Cookie line), and a cookie
// whose name and value exceed kLargestCookie bytes. As browsers do, a domain
// keeps at most kMostPerDomain cookies and the jar kMostInAll, so the Cookie
// line of a request stays bounded: the cookie used longest ago (sent with a
// request, or set) gives way.
//
// A login's cookies are kept: a cookie stored with keep (what the responses
// to a login set) never gives way to others until ReleaseKept, when the run
// that logged in ends. Were the source site and the back end one host, the
// pages collected would otherwise push the login out of the jar before the
// publish that needs it. Only a kept cookie gives way to a kept one, when
// a login sets more than a domain may hold; a cookie that finds its domain
// full of kept ones is not stored.
//
// The cookie file reads back what was saved, field for field: expiries up to
// the largest 64-bit second, and a host-only domain that starts with "#" is
// written behind the "#HttpOnly_" mark (which this jar and other readers of
// the format take off), so that it is not read as a comment.
//
// Every operation but ReleaseKept (once a run) costs the same however many
// cookies the jar holds (a lookup by domain, then a walk over that domain's
// few cookies), so a cookie file of any length loads in linear time.
//
// Not thread-safe: WebSession guards its jar with a mutex of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct psl_ctx_st;

namespace xl {

struct Cookie {
  std::string domain;      // lower-case host or domain, without a leading "."
  bool tailMatch = false;  // also the hosts below domain (a Domain attribute)
  std::string path = "/";
  bool secure = false;      // only over https
  std::int64_t expiry = 0;  // seconds since 1970; 0 = ends with the process
  std::string name;         // may be empty
  std::string value;

  bool operator==(const Cookie&) const = default;
};

class CookieJar {
 public:
  static constexpr std::size_t kMostPerDomain = 50;
  static constexpr std::size_t kMostInAll = 3000;
  static constexpr std::size_t kLargestCookie = 4096;  // name and value, bytes

  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // One Set-Cookie header value (what follows "Set-Cookie:") of a response
  // from host (no port), at time now (seconds since 1970). keep: the cookie
  // is kept until ReleaseKept (a login's); a later setting of a kept cookie
  // leaves it kept.
  void Store(std::string_view setCookie, std::string_view host, std::int64_t now,
             bool keep = false);
  // The Cookie header value for a request to host and path (a query after
  // "?" is ignored): "name=value" pairs joined by "; ", longer paths first,
  // then in the order they were first set; "" when no cookie goes there.
  // The cookies sent count as used now.
  std::string HeaderFor(std::string_view host, std::string_view path, bool https, std::int64_t now);
  // The kept cookies become ordinary ones, as old as their last use.
  void ReleaseKept();

  // The cookies with an expiry after now, in the order they were first set,
  // one line each in the cookie file's form: domain, tail match, path,
  // secure, expiry, name, value, separated by tabs, each line ending in "\n".
  std::string PersistentLines(std::int64_t now) const;
  // Takes back the cookies of such lines that have not expired; other lines
  // (comments, blank or broken ones, and what Store would refuse) are passed over.
  void LoadLines(std::string_view lines, std::int64_t now);

  // Cookies held, expired ones not yet swept out included.
  std::size_t Count() const { return count_; }
  // Every cookie held, in the order they were first set.
  std::vector<Cookie> Cookies() const;

 private:
  struct Stored {
    Cookie cookie;
    std::uint64_t firstSet = 0;  // order of the Cookie line
    std::uint64_t lastUsed = 0;  // set or sent: age for eviction
    bool kept = false;           // a login's, until ReleaseKept
  };
  using Domains = std::unordered_map<std::string, std::vector<Stored>>;

  bool IsPublicSuffix(const std::string& domain) const;
  // Replaces the cookie of the same name, domain and path, or adds it; an
  // expired one only removes its namesake.
  void Put(Cookie cookie, std::int64_t now, bool keep);
  // Removes cookie `index` of the domain (and the domain once it is empty).
  void Remove(Domains::iterator domain, std::size_t index);
  // Stored counts as used now.
  void Touch(Stored& stored, const std::string& domain);
  // Removes the cookies used longest ago, kept ones apart, while the jar
  // holds more than kMostInAll.
  void TrimJar();

  struct PslFree {
    void operator()(psl_ctx_st* psl) const;
  };
  std::unique_ptr<psl_ctx_st, PslFree> loadedPsl_;  // the system's list, when it loads
  const psl_ctx_st* psl_ = nullptr;                 // that one, or libpsl's built-in list
  Domains domains_;
  // lastUsed -> domain of every cookie not kept, oldest first: the order in
  // which they give way.
  std::map<std::uint64_t, std::string> byAge_;
  std::uint64_t clock_ = 0;
  std::size_t count_ = 0;
};

}  // namespace xl
