// WebSession: the process-wide state every HTTP exchange shares, in place of
// the platform's internet session: one libcurl share handle (DNS, connection
// cache, TLS sessions), the cookie jar (kept by host: see cookie_jar.hpp) and
// the cookie file under User/ that keeps cookies with an expiry across
// program starts.
//
// Thread-safe: exchanges run on worker threads; the share handle is guarded by
// the session's own locks. Owned by the process state and passed to callers.
// The session also keeps TimedFetch's worker threads parked between calls
// (each ends after a minute without work) and the easy handles of finished
// exchanges, so a request costs neither a thread start nor a handle set-up.
// The destructor ends the parked workers and waits for busy ones (a worker
// abandoned by a time-out has had its transfer cancelled, so that is quick).
#pragma once

#include <cstdint>
#include <memory>

#include "text/text.hpp"

namespace xl {

// A response body longer than this ends the exchange as a failure.
inline constexpr std::int64_t kDefaultBodyLimit = std::int64_t{256} * 1024 * 1024;

class WebSession {
 public:
  // cookieFile: GBK file name of the persistent cookie jar ("" = memory only);
  // loaded here. caFile: extra CA bundle to trust (tests); "" = the system's.
  explicit WebSession(Text cookieFile = "", Text caFile = "");
  ~WebSession();
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // Writes the persistent cookies to the cookie file now (also done after
  // every exchange that changed cookies, and at destruction). Atomic replace.
  void SaveCookies();

  // Largest response body accepted, in bytes (kDefaultBodyLimit unless set).
  void SetBodyLimit(std::int64_t bytes);
  std::int64_t BodyLimit() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace xl
