/*
 * Implements the session's shared state: a libcurl share handle whose DNS and TLS-session caches
 * are guarded by one mutex per kind of data, the cookie jar and its file, pools of easy and multi
 * handles, and the per-origin bookkeeping behind the politeness limits. Cookie changes flow from
 * StoreCookies to SaveCookies, which writes the file only when the persistent lines differ from
 * what was last written. A request takes an easy handle and a host slot, which may hand it a
 * place's multi handle, and gives both back afterwards; giving a slot back wakes every waiter at
 * that origin so it calls TakeHostSlot again. The socket open and close callbacks keep each
 * origin's count of open connections, which TakeHostSlot reads to decide whether a hop closes its
 * connection. hostMutex may be held while multiMutex is taken, never the other way round.
 */
#include "web/web_session.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "text/paths.hpp"
#include "text/stream.hpp"
#include "web/address.hpp"
#include "web/page_fetcher.hpp"
#include "web/session_impl.hpp"

namespace xl {

namespace {

// libcurl calls this around each use of a shared cache; the mutex is chosen by the kind of data,
// so a DNS lookup and a TLS-session lookup do not block each other.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<WebSession::Impl*>(user)->shareLocks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<WebSession::Impl*>(user)->shareLocks[data].unlock();
}

// SOCK_CLOEXEC keeps the connection out of any program started by exec. The socket is counted for
// an origin only when the hop set an opener; with the null data NewEasy sets, it opens uncounted.
curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != CURL_SOCKET_BAD) {
    const auto* opener = static_cast<WebSession::Impl::SocketOpener*>(user);
    if (opener) opener->session->SocketOpened(socket, opener->origin);
  }
  return socket;
}

// The origin's count is dropped before the descriptor is closed, so a number the system hands out
// again starts with no stale entry.
int CloseSocket(void* user, curl_socket_t socket) {
  static_cast<WebSession::Impl*>(user)->SocketClosed(socket);
  return ::close(socket);
}

// Finished easy handles parked for reuse; once this many are parked, one more handed back is
// cleaned up instead.
constexpr std::size_t kParkedEasyMost = 8;

constexpr std::string_view kJarHead = "# Netscape HTTP Cookie File\n";

// Why a file could not be replaced, in the user's words where they are common.
Text SaveErrorText(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "没有写入权限";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "磁盘已满";
    case EROFS:
      return "文件系统只读";
    case EISDIR:
      return "同名的目录占了它的位置";
    default:
      return std::strerror(err);
  }
}

}  // namespace

WebSession::Impl::Impl(Text cookieFileName, Text caFileName)
    : cookieFile(std::move(cookieFileName)), caFile(std::move(caFileName)) {
  // Kept so the destructor pairs curl_global_cleanup only with an init that succeeded.
  globalInit = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  share = curl_share_init();
  if (share) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Connections are not shared here: libcurl does not support one
    // connection cache used by several threads at once. They stay with the
    // places at each host (see TakeHostSlot).
  }
}

// The share is cleaned last: libcurl does not clean up a share handle while easy handles still use
// it.
WebSession::Impl::~Impl() {
  for (CURLM* multi : multis) curl_multi_cleanup(multi);
  for (CURL* easy : parkedEasy) curl_easy_cleanup(easy);
  if (share) curl_share_cleanup(share);
  if (globalInit) curl_global_cleanup();
}

CURL* WebSession::Impl::NewEasy() {
  CURL* easy = curl_easy_init();
  if (!easy) return nullptr;
  if (share) curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // No signals for name-resolution time-outs, which would be unsafe with transfers on several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Redirections are not followed inside libcurl: each hop is its own request, with its own wait
  // for a place and a gap.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An empty no-proxy list: libcurl neither exempts a host from the proxy
  // nor reads no_proxy / NO_PROXY from the environment for each transfer.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  // Open connections counted by origin (the opener is set for each hop).
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  if (!caFile.empty()) {
    const std::string ca = OsPath(caFile).string();
    // libcurl copies string options, so the temporary path may go when this block ends.
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
  }
  return easy;
}

void WebSession::Impl::LoadCookies() {
  std::lock_guard lock(cookieMutex);
  if (cookieFile.empty()) return;
  const std::int64_t now = std::time(nullptr);
  jar.LoadLines(ReadWholeFile(cookieFile), now);
  // What is on disk now matches the jar; no rewrite until cookies change.
  savedCookies = jar.PersistentLines(now);
}

// The lock is released before the report runs, so a report target never runs with a session lock
// held.
bool WebSession::Impl::SaveCookies() {
  Text failure;
  {
    std::lock_guard lock(cookieMutex);
    if (cookieFile.empty()) return true;
    std::string lines = jar.PersistentLines(std::time(nullptr));
    // Nothing is written when the persistent lines match the last write; an exchange that changes
    // only cookies without an expiry leaves the file alone.
    if (lines == savedCookies) return true;
    // Mode 0600: the file holds login cookies and is readable by its owner alone.
    const int err = ReplaceWholeFile(OsPath(cookieFile), {kJarHead, lines}, 0600);
    if (err == 0) {
      savedCookies = std::move(lines);
      saveFailing = false;
      return true;
    }
    // One warning for a file that stays unwritable, not one per exchange.
    if (saveFailing) return false;
    saveFailing = true;
    failure = "Cookie 文件无法保存：" + cookieFile + "：" + SaveErrorText(err) +
              "（登录状态只保留到程序结束）";
  }
  // The callback is copied under reportsMutex and called outside it, so a report that calls
  // SetReports does not deadlock.
  std::function<void(const Text&)> report;
  {
    std::lock_guard lock(reportsMutex);
    report = reports.cookieSaveFailed;
  }
  if (report) report(failure);
  return false;
}

void WebSession::Impl::ReportFailure(const Text& address, const Text& reason) {
  std::function<void(const Text&, const Text&)> report;
  {
    std::lock_guard lock(reportsMutex);
    report = reports.requestFailed;
  }
  // Never a password in clear: the report goes to a terminal or a window.
  if (report) report(MaskedAddress(address), reason);
}

void WebSession::Impl::StoreCookies(std::string_view host,
                                    const std::vector<std::string>& setCookies, bool keep) {
  if (setCookies.empty()) return;
  {
    std::lock_guard lock(cookieMutex);
    const std::int64_t now = std::time(nullptr);
    for (const std::string& line : setCookies) jar.Store(line, host, now, keep);
  }
  // Called after cookieMutex is released, since SaveCookies takes that lock itself.
  SaveCookies();
}

std::string WebSession::Impl::CookieHeader(std::string_view host, std::string_view path,
                                           bool https) {
  std::lock_guard lock(cookieMutex);
  return jar.HeaderFor(host, path, https, std::time(nullptr));
}

// Takes the most recently parked handle; a new one is set up only when none is parked, and the
// result is null if curl_easy_init fails.
CURL* WebSession::Impl::TakeEasy() {
  {
    std::lock_guard lock(easyMutex);
    if (!parkedEasy.empty()) {
      CURL* easy = parkedEasy.back();
      parkedEasy.pop_back();
      return easy;
    }
  }
  return NewEasy();
}

void WebSession::Impl::GiveBackEasy(CURL* easy) {
  if (!easy) return;
  {
    std::lock_guard lock(easyMutex);
    if (parkedEasy.size() < kParkedEasyMost) {
      parkedEasy.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

// Every multi handle made is recorded in multis, so WakeMultis reaches it and the destructor
// cleans it up; idleMultis holds only those no call is using.
CURLM* WebSession::Impl::TakeMulti() {
  std::lock_guard lock(multiMutex);
  if (!idleMultis.empty()) {
    CURLM* multi = idleMultis.back();
    idleMultis.pop_back();
    return multi;
  }
  CURLM* multi = curl_multi_init();
  if (multi) multis.push_back(multi);
  return multi;
}

void WebSession::Impl::GiveBackMulti(CURLM* multi) {
  if (!multi) return;
  std::lock_guard lock(multiMutex);
  idleMultis.push_back(multi);
}

void WebSession::Impl::WakeMultis() {
  std::lock_guard lock(multiMutex);
  // curl_multi_wakeup makes a curl_multi_poll waiting on that handle return at once, which is how
  // Wake and CancelRequests cut a slice short.
  for (CURLM* multi : multis) curl_multi_wakeup(multi);
}

// Example: with connections 4 and four other threads holding places, placeFree is false, the call
// is recorded as a waiter and lookAgainAt is max, so it sleeps until a wakeup; with a place free
// but nextStart 200 ms away, lookAgainAt is nextStart.
WebSession::Impl::HostSlot WebSession::Impl::TakeHostSlot(const std::string& origin, CURLM* waiter,
                                                          bool ahead) {
  std::lock_guard lock(hostMutex);
  HostState& state = hosts[origin];
  const auto self = std::this_thread::get_id();
  const auto now = std::chrono::steady_clock::now();
  HostSlot slot;
  // This thread already holds a place at this origin, so this is a call nested in the outer call's
  // event pump; it counts as having a free place.
  slot.overLimit =
      std::find(state.holders.begin(), state.holders.end(), self) != state.holders.end();
  const bool placeFree =
      slot.overLimit || static_cast<int>(state.holders.size()) < hostLimits.connections;
  // The run's own requests go first: a fetch ahead takes neither a place nor
  // a turn while one of them waits.
  const bool yields = ahead && std::any_of(state.waiters.begin(), state.waiters.end(),
                                           [self](const HostState::Waiter& w) {
                                             // Waiters on this thread are left out: the outer call
                                             // cannot move until this one returns, so yielding to
                                             // it would stall both.
                                             return !w.ahead && w.thread != self;
                                           });
  // Keyed by the waiter's multi handle, so repeated looks by one call record it only once.
  const auto mine =
      std::find_if(state.waiters.begin(), state.waiters.end(),
                   [waiter](const HostState::Waiter& w) { return w.multi == waiter; });
  if (!placeFree || yields || now < state.nextStart) {
    if (mine == state.waiters.end()) state.waiters.push_back({waiter, ahead, self});
    slot.lookAgainAt =
        placeFree && !yields ? state.nextStart : std::chrono::steady_clock::time_point::max();
    return slot;
  }
  if (mine != state.waiters.end()) state.waiters.erase(mine);
  state.holders.push_back(self);
  slot.taken = true;
  // A nested call gets no place multi, so its hop runs in its call's own multi handle.
  if (!slot.overLimit) slot.multi = PlaceMulti(state);
  // The turn is taken now, at the start, not reserved while a request waits.
  state.nextStart = now + hostLimits.minGap;
  // Example: after the limit is lowered from 4 to 2 with 4 connections open, each hop that ends
  // closes its connection until no more than 2 remain.
  slot.closeAfter = slot.overLimit || state.openSockets > hostLimits.connections;
  // A nested call goes past the limit: libcurl must not hold it back for
  // want of a connection its outer call is using.
  slot.maxHostConnections = slot.overLimit ? 0L : static_cast<long>(hostLimits.connections);
  return slot;
}

// Each place is a multi handle whose connection cache stays with the origin for the next request;
// placeMultis counts those made for this origin.
CURLM* WebSession::Impl::PlaceMulti(HostState& state) {
  if (!state.idlePlaceMultis.empty()) {
    CURLM* multi = state.idlePlaceMultis.back();
    state.idlePlaceMultis.pop_back();
    return multi;
  }
  CURLM* multi = curl_multi_init();
  if (!multi) return nullptr;  // the hop then runs in its call's multi handle
  ++state.placeMultis;
  std::lock_guard lock(multiMutex);  // after hostMutex, never the other way round
  multis.push_back(multi);
  return multi;
}

// Handles leave multis under its lock first, so WakeMultis never touches one being cleaned;
// cleanup itself runs outside every lock.
void WebSession::Impl::CloseMultis(const std::vector<CURLM*>& closing) {
  if (closing.empty()) return;
  {
    std::lock_guard lock(multiMutex);
    for (CURLM* multi : closing) std::erase(multis, multi);
  }
  for (CURLM* multi : closing) curl_multi_cleanup(multi);
}

void WebSession::Impl::GiveBackHostSlot(const std::string& origin, const HostSlot& slot,
                                        CURLM* waiter) {
  std::vector<CURLM*> closing;
  {
    std::lock_guard lock(hostMutex);
    const auto at = hosts.find(origin);
    if (at == hosts.end()) return;
    HostState& state = at->second;
    if (slot.multi) state.idlePlaceMultis.push_back(slot.multi);
    // A lowered limit: the places beyond it go, with their connections.
    while (state.placeMultis > hostLimits.connections && !state.idlePlaceMultis.empty()) {
      closing.push_back(state.idlePlaceMultis.back());
      state.idlePlaceMultis.pop_back();
      --state.placeMultis;
    }
    // A slot not taken means the call gave up waiting, so only its waiter entry is removed.
    if (slot.taken) {
      const auto self =
          std::find(state.holders.begin(), state.holders.end(), std::this_thread::get_id());
      if (self != state.holders.end()) state.holders.erase(self);
      // Every waiter looks again; those that find no place wait on.
      for (const HostState::Waiter& w : state.waiters) curl_multi_wakeup(w.multi);
    } else {
      std::erase_if(state.waiters,
                    [waiter](const HostState::Waiter& w) { return w.multi == waiter; });
    }
    // The entry stays while a gap is still pending, so the next request to the origin still waits
    // out nextStart.
    if (state.holders.empty() && state.waiters.empty() && state.openSockets == 0 &&
        state.placeMultis == 0 && state.nextStart <= std::chrono::steady_clock::now()) {
      hosts.erase(at);
    }
  }
  CloseMultis(closing);
}

void WebSession::Impl::SocketOpened(curl_socket_t socket, const std::string& origin) {
  std::lock_guard lock(hostMutex);
  const auto [at, added] = socketOrigins.try_emplace(socket, origin);
  if (!added) {
    // The number came back without a close seen (a handle of libcurl's own
    // closed it): the old connection is gone.
    --hosts[at->second].openSockets;
    at->second = origin;
  }
  ++hosts[origin].openSockets;
}

// A socket opened without an opener was never recorded and is ignored here.
void WebSession::Impl::SocketClosed(curl_socket_t socket) {
  std::lock_guard lock(hostMutex);
  const auto at = socketOrigins.find(socket);
  if (at == socketOrigins.end()) return;
  const auto host = hosts.find(at->second);
  if (host != hosts.end()) --host->second.openSockets;
  socketOrigins.erase(at);
}

WebSession::WebSession(Text cookieFile, Text caFile)
    : impl_(std::make_unique<Impl>(std::move(cookieFile), std::move(caFile))) {
  impl_->LoadCookies();
}

WebSession::~WebSession() {
  impl_->SaveCookies();
}

void WebSession::Wake() {
  impl_->WakeMultis();
}

void WebSession::CancelRequests() {
  // Bumped before the wake, so a woken call sees the new count.
  impl_->cancelCount.fetch_add(1);
  impl_->WakeMultis();
}

bool WebSession::SaveCookies() {
  return impl_->SaveCookies();
}

void WebSession::SetReports(WebReports reports) {
  std::lock_guard lock(impl_->reportsMutex);
  impl_->reports = std::move(reports);
}

void WebSession::SetHostLimits(HostLimits limits) {
  // Example: connections 0 becomes 1, and a minGap of -5 ms becomes 0.
  limits.connections = std::max(limits.connections, 1);
  limits.minGap = std::max(limits.minGap, std::chrono::milliseconds::zero());
  std::lock_guard lock(impl_->hostMutex);
  impl_->hostLimits = limits;
  // A higher limit may let waiting calls go.
  for (const auto& [origin, state] : impl_->hosts) {
    for (const Impl::HostState::Waiter& w : state.waiters) curl_multi_wakeup(w.multi);
  }
}

WebSession::HostLimits WebSession::GetHostLimits() const {
  std::lock_guard lock(impl_->hostMutex);
  return impl_->hostLimits;
}

void WebSession::SetBodyLimit(std::int64_t bytes) {
  impl_->bodyLimit = bytes;
}

std::int64_t WebSession::BodyLimit() const {
  return impl_->bodyLimit;
}

// Only lets the kept cookies go; the file is not saved here.
void ReleaseKeptCookies(WebSession& session) {
  WebSession::Impl& impl = session.impl();
  std::lock_guard lock(impl.cookieMutex);
  impl.jar.ReleaseKept();
}

}  // namespace xl
