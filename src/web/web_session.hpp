// WebSession: the process-wide state every HTTP exchange shares, in place of
// the platform's internet session: one libcurl share handle (DNS, connection
// cache, TLS sessions), the cookie jar (kept by host: see cookie_jar.hpp) and
// the cookie file under User/ that keeps cookies with an expiry across
// program starts.
//
// Thread-safe: exchanges may run on any thread; the share handle is guarded
// by the session's own locks. Owned by the process state and passed to
// callers. The session also keeps the easy handles of finished exchanges and
// the multi handles TimedFetch waits in, so a request costs no handle set-up
// and its connection stays open for the next one. Nothing runs on a thread
// of the session's own; no exchange may be under way when it is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "text/text.hpp"

namespace xl {

// A response body longer than this ends the exchange as a failure.
inline constexpr std::int64_t kDefaultBodyLimit = std::int64_t{256} * 1024 * 1024;

// What a session tells the program that hosts it; each may be empty. Called
// on the thread of the exchange or of the call that saves, never with a
// lock of the session held. Exchanges may run on worker threads (fetching
// ahead), so a report may come on any thread, and on several at once: a
// target must be thread-safe or hand the report over to its own thread.
struct WebReports {
  // The cookie file could not be written (GBK message naming the file and
  // why). Said once; again only after a save has succeeded in between.
  std::function<void(const Text& message)> cookieSaveFailed{};
  // A TimedFetch got no response: the address and why
  // (NetworkFailureReason). A cancelled call reports nothing.
  std::function<void(const Text& address, const Text& reason)> requestFailed{};
};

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
  // False when the file could not be written (reported as well); the
  // cookies stay in memory and the next change tries again.
  bool SaveCookies();

  // Set before the first exchange; the reports' targets must outlive the
  // session or be replaced by empty ones first.
  void SetReports(WebReports reports);

  // From any thread: every TimedFetch waiting on this session pumps its
  // host's events at once, so a stop or exit request set outside the event
  // pump (a signal) is seen without waiting for the wait's slice to end.
  void Wake();
  // From any thread: every TimedFetch under way on this session gives up at
  // once, as on a time-out (empty result, nothing of its reply kept). Calls
  // that start afterwards are not affected.
  void CancelRequests();

  // Politeness towards each host (scheme, host and port), across every
  // thread of the session:
  //  - connections: at most this many TimedFetch exchanges to one host under
  //    way at once; one more waits for one of them to end (its host's events
  //    pumped, ended by CancelRequests or a stop, outside its time limit;
  //    requests marked ahead after the others). The
  //    session's connection cache never keeps more open connections to a
  //    host than this either (idle ones plus those in use). A call made from
  //    inside the event pump of a call to the same host on the same thread
  //    does not wait: the outer call is not driven meanwhile, so waiting
  //    could only run out the inner call's time. It goes on one connection
  //    more, closed when it ends.
  //  - minGap: between the starts of two requests to one host (each hop of
  //    a redirection is a request) at least this long; 0 = no wait. The wait
  //    is a wait for a connection: outside the request's time limit. A turn
  //    is taken when the request starts, not reserved while it waits.
  // Values below 1 and 0 count as 1 and 0. From any thread; exchanges that
  // start afterwards keep the new limits. Connections kept open from before
  // a lower limit are closed one by one as the next requests to that host
  // end. PageFetcher, which blocks without a deadline, is outside them.
  struct HostLimits {
    int connections = 4;
    std::chrono::milliseconds minGap{0};
  };
  void SetHostLimits(HostLimits limits);
  HostLimits GetHostLimits() const;

  // Largest response body accepted, in bytes (kDefaultBodyLimit unless set).
  void SetBodyLimit(std::int64_t bytes);
  std::int64_t BodyLimit() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A login's cookies (set in reply to a FetchRequest with keepCookies) stay
// in the session's jar whatever else fills it, until this lets them go: a
// run calls it when it ends, so that its login lasts the whole run and no
// longer holds a place. From any thread.
void ReleaseKeptCookies(WebSession& session);

}  // namespace xl
