// What WebSession holds, seen by the exchanges of this library only.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "web/cookie_jar.hpp"
#include "web/web_session.hpp"

namespace xl {

struct WebSession::Impl {
  Impl(Text cookieFileName, Text caFileName);
  ~Impl();

  // A fresh easy handle on the share, with the options that never vary
  // between exchanges set; the caller owns it and performs with it.
  // libcurl's own cookie engine stays off: cookies are the jar's.
  CURL* NewEasy();
  // An easy handle for one exchange: a parked one (it keeps the share and
  // its own event loop; the exchange sets every option that varies again),
  // or a new one. Give it back when the exchange is over.
  CURL* TakeEasy();
  void GiveBackEasy(CURL* easy);

  // Persistent cookies: the cookies of the jar that carry an expiry, in the
  // cookie file. Both take cookieMutex.
  void LoadCookies();
  bool SaveCookies();
  // The Set-Cookie values of one response from host go into the jar (and the
  // file, when that changes it); keep: as a login's (CookieJar::Store).
  // Takes cookieMutex.
  void StoreCookies(std::string_view host, const std::vector<std::string>& setCookies,
                    bool keep = false);
  // The Cookie header value for a request; "" when no cookie goes there.
  std::string CookieHeader(std::string_view host, std::string_view path, bool https);
  // Tells the host, if it listens, that a request got no response.
  void ReportFailure(const Text& address, const Text& reason);

  // Multi handles that TimedFetch drives its transfers in, on the calling
  // thread: one per wait in progress (a nested call takes one of its own),
  // kept for later calls. Thread-safe.
  CURLM* TakeMulti();
  void GiveBackMulti(CURLM* multi);
  // Ends the poll of every multi handle at once (curl_multi_wakeup), from
  // any thread. A handle not polled now returns from its next poll at once.
  void WakeMultis();

  // A place among the exchanges under way to one origin ("scheme://host:
  // port"), see HostLimits, and with it the host's turn to start a request.
  // TakeHostSlot gives one when a place is free (fewer than connections hold
  // one, or the calling thread already holds one there: a nested call,
  // overLimit) and the host's minGap since the previous start has passed,
  // and the request is not a fetch ahead while one that is not waits there
  // (on another thread). The start then becomes the previous one. Otherwise
  // it notes waiter (and whether it is ahead), woken (curl_multi_wakeup)
  // when a place comes free, and gives none, with the time to look again
  // when only the gap held it back. A turn is taken only when the request
  // goes at once: a request waiting for its gap holds no place, so a run's
  // request that comes later is not queued behind it.
  // A place given comes with the multi handle the hop runs in: the place's
  // own, whose connection cache keeps the place's connection for the next
  // hop that takes the place. Connections stay with places, never shared
  // between threads (libcurl does not support one connection cache used by
  // several threads at once), and a host has no more of them than places.
  // Thread-safe.
  struct HostSlot {
    bool taken = false;
    bool overLimit = false;
    // The connection this hop uses is closed when it ends: a nested call's,
    // or one beyond the limit (kept from before the limit was lowered).
    bool closeAfter = false;
    // None taken: when the gap ends (max when a place is what it waits for).
    std::chrono::steady_clock::time_point lookAgainAt{};
    long maxHostConnections = 0;  // for CURLMOPT_MAX_HOST_CONNECTIONS
    // The place's multi handle; nullptr for a nested call, which runs in its
    // call's own and closes its connection at the end.
    CURLM* multi = nullptr;
  };
  HostSlot TakeHostSlot(const std::string& origin, CURLM* waiter, bool ahead);
  // Gives back a place taken (with its multi handle), or forgets waiter
  // when none was.
  void GiveBackHostSlot(const std::string& origin, const HostSlot& slot, CURLM* waiter);
  // The sockets libcurl opens and closes for the session's connections, by
  // origin (from the easy handle's callbacks; a connection keeps the close
  // callback it was made with, whichever handle closes it).
  struct SocketOpener {
    Impl* session;
    std::string origin;
  };
  void SocketOpened(curl_socket_t socket, const std::string& origin);
  void SocketClosed(curl_socket_t socket);

  Text cookieFile;
  Text caFile;
  std::atomic<std::int64_t> bodyLimit{kDefaultBodyLimit};

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

  std::mutex cookieMutex;  // guards jar, savedCookies and saveFailing
  CookieJar jar;
  std::string savedCookies;  // the file's lines as last written or read
  bool saveFailing = false;  // the last save failed and was reported

  std::mutex reportsMutex;
  WebReports reports;
  bool globalInit = false;

  std::mutex easyMutex;
  std::vector<CURL*> parkedEasy;

  std::mutex multiMutex;       // guards multis and idleMultis
  std::vector<CURLM*> multis;  // every one made; freed with the session
  std::vector<CURLM*> idleMultis;
  struct HostState {
    std::vector<std::thread::id> holders;  // one entry per place taken
    struct Waiter {
      CURLM* multi;
      bool ahead;
      std::thread::id thread;
    };
    std::vector<Waiter> waiters;
    std::chrono::steady_clock::time_point nextStart{};
    int openSockets = 0;
    int placeMultis = 0;                  // made for this host and not yet closed
    std::vector<CURLM*> idlePlaceMultis;  // of places free now
  };
  // A place's multi handle for origin: an idle one, or a new one. Under hostMutex.
  CURLM* PlaceMulti(HostState& state);
  // Closes the multi handles (and so their connections) that a lowered limit
  // left over; outside hostMutex, as closing reports to SocketClosed.
  void CloseMultis(const std::vector<CURLM*>& closing);
  mutable std::mutex hostMutex;  // guards hostLimits, hosts and socketOrigins
  HostLimits hostLimits;
  std::map<std::string, HostState, std::less<>> hosts;
  std::map<curl_socket_t, std::string> socketOrigins;

  // Counts CancelRequests calls; a wait that sees it change gives up.
  std::atomic<std::uint64_t> cancelCount{0};
};

}  // namespace xl
