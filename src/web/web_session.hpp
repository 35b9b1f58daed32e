// WebSession: the process-wide state every HTTP exchange shares, in place of
// the platform's internet session: one libcurl share handle (cookies, DNS,
// connection cache) and the cookie file under User/ that keeps cookies with an
// expiry across program starts.
//
// Thread-safe: exchanges run on worker threads; the share handle is guarded by
// the session's own locks. Owned by the process state and passed to callers.
#pragma once

#include <memory>

#include "text/text.hpp"

namespace xl {

class WebSession {
 public:
  // cookieFile: GBK file name of the persistent cookie jar ("" = memory only).
  // caFile: extra CA bundle to trust (tests); "" = the system's.
  explicit WebSession(Text cookieFile = "", Text caFile = "");
  ~WebSession();
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // Writes the persistent cookies to the cookie file now (also done after
  // every exchange that changed cookies, and at destruction).
  void SaveCookies();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace xl
