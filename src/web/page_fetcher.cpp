#include "web/page_fetcher.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "text/paths.hpp"
#include "web/address.hpp"
#include "web/session_impl.hpp"

namespace xl {

namespace {

constexpr std::string_view kDefaultAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, "
    "application/vnd.ms-powerpoint, application/msword, */*\r\n";

bool HasHeader(std::string_view headers, std::string_view nameColonBlank) {
  return Find(headers, nameColonBlank, 1, true) >= 1;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

// A name the resolver could look up. Anything else (a query glued to the
// host, a user part, a blank) names no reachable server.
bool IsHostName(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The path goes out byte for byte except the bytes a request line cannot
// carry (controls, blanks, non-ASCII), which are percent-encoded.
std::string EncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct SList {
  curl_slist* head = nullptr;
  ~SList() { curl_slist_free_all(head); }
  void Add(const std::string& line) {
    if (curl_slist* next = curl_slist_append(head, line.c_str())) head = next;
  }
};

// Header lines as libcurl takes them. withBody false drops the lines that
// describe a request body (after a redirection turned a POST into a GET);
// withAuthorization false drops the caller's Authorization line (on a
// redirection to another host, scheme or port).
void FillHeaderList(SList& list, std::string_view headerText, bool withBody,
                    bool withAuthorization) {
  std::size_t start = 0;
  while (start < headerText.size()) {
    std::size_t end = headerText.find('\n', start);
    if (end == std::string_view::npos) end = headerText.size();
    std::string line(headerText.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!withBody &&
        (StartsWithNoCase(line, "content-type:") || StartsWithNoCase(line, "content-length:"))) {
      continue;
    }
    if (!withAuthorization && StartsWithNoCase(line, "authorization:")) continue;
    // libcurl reads "Name:" with nothing after it as "drop this header";
    // "Name;" is its way of sending the empty header the caller wrote.
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos &&
        line.find_first_not_of(" \t", colon + 1) == std::string::npos) {
      line.resize(colon);
      line += ';';
    }
    list.Add(line);
  }
  // Nothing of libcurl's own beyond the Host line: no Expect, and no body
  // description for a POST whose caller sent none.
  if (!HasHeader(headerText, "Expect:")) list.Add("Expect:");
  if (!HasHeader(headerText, "Content-Type:")) list.Add("Content-Type:");
  if (!HasHeader(headerText, "Content-Length:")) list.Add("Content-Length:");
}

struct Transfer {
  const std::atomic<bool>* cancel = nullptr;
  std::int64_t bodyLimit = kDefaultBodyLimit;
  Bytes body;
  std::string headerBlock;
  std::vector<std::string> setCookies;  // values of the response's Set-Cookie lines
  bool headerEnded = false;             // its header block is complete
  bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (static_cast<std::int64_t>(t->body.size() + n) > t->bodyLimit) {
    t->tooLarge = true;
    return 0;  // anything but n aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

// Called once per header line of every response, interim and redirecting
// ones included; a status line starts a new block, so the final response's
// block is what remains. Lines are normalised to end in CR LF.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->headerBlock.clear();
    t->setCookies.clear();
    t->headerEnded = false;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  t->headerBlock.append(line).append("\r\n");
  if (line.empty()) t->headerEnded = true;
  constexpr std::string_view kSetCookie = "set-cookie:";
  if (StartsWithNoCase(line, kSetCookie))
    t->setCookies.emplace_back(line.substr(kSetCookie.size()));
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel && t->cancel->load() ? 1 : 0;
}

struct EasyHandle {
  WebSession::Impl& session;
  CURL* easy = nullptr;
  ~EasyHandle() { session.GiveBackEasy(easy); }
};

bool IsRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

struct Request {
  Text address, verb, proxy, userName, password, headers, body;
};

// Where one request of an exchange goes. Credentials go only to the origin
// (scheme, host, port) of the first request; cookies by host and path.
struct Target {
  std::string scheme, host, path;
  long port = 0;
  bool SameOrigin(const Target& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

std::optional<Target> TargetOf(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Target> target;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    auto part = [u](CURLUPart which, unsigned int flags) {
      char* text = nullptr;
      std::string value;
      if (curl_url_get(u, which, &text, flags) == CURLUE_OK && text) value = text;
      curl_free(text);
      return value;
    };
    target.emplace();
    target->scheme = Lower(part(CURLUPART_SCHEME, 0));
    target->host = Lower(part(CURLUPART_HOST, 0));
    target->path = part(CURLUPART_PATH, 0);
    target->port = std::atol(part(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  }
  curl_url_cleanup(u);
  return target;
}

// The address libcurl is given: host, port and path as the address parts
// read them. Nothing when they name no reachable server.
std::optional<std::string> RequestUrl(std::string_view address) {
  const Text host = HostOfAddress(address, false);
  const int port = PortOfAddress(address);
  if (!IsHostName(host) || port < 0 || port > 65535) return std::nullopt;
  std::string url = IsHttpsAddress(address) ? "https://" : "http://";
  url += host;
  if (port != 0) {
    url += ':';
    url += std::to_string(port);
  }
  url += EncodePath(PathOfAddress(address));
  return url;
}

// The exchange itself. Returns the final response (header text, body), or
// nothing when no usable response came back.
// blockLock (when given) is the lock under which the caller decides to
// abandon the exchange: cookies are stored under it, and not at all once the
// exchange is cancelled, so a reply that comes after a time-out leaves none.
std::optional<Transfer> Exchange(WebSession::Impl& session, CURL* easy, const std::string& url,
                                 const Request& r, bool isPost, const std::atomic<bool>* cancel,
                                 std::mutex* blockLock) {
  // Steps of the header text: caller's lines, then the defaults they lack.
  Text headerText = r.headers;
  if (!HasHeader(headerText, "Accept: ")) headerText += kDefaultAccept;
  if (!HasHeader(headerText, "Referer: ")) headerText += "Referer: " + r.address + "\r\n";
  if (!HasHeader(headerText, "Accept-Language: ")) headerText += "Accept-Language: zh-cn\r\n";
  if (isPost) {
    if (!r.body.empty() && !HasHeader(headerText, "Content-Type: ")) {
      headerText += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    // Also for an empty body: servers that insist on a length answer a POST
    // without one by 411.
    headerText += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }

  Transfer t;
  t.cancel = cancel;
  t.bodyLimit = session.bodyLimit.load();

  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.bodyLimit));
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Every option that varies between exchanges is set each time: the handle
  // may come from the session's parked ones, still set for the previous one.
  // "http=" + proxy: every request of this exchange goes through that HTTP
  // proxy; otherwise direct, whatever the environment says.
  const bool viaProxy = !RemoveSpaces(r.proxy).empty();
  curl_easy_setopt(easy, CURLOPT_PROXY, viaProxy ? r.proxy.c_str() : "");
  curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(easy, CURLOPT_NOPROXY, viaProxy ? "" : nullptr);
  const bool hasUser = !RemoveSpaces(r.userName).empty();
  const bool hasPassword = !RemoveSpaces(r.password).empty();
  if (!session.caFile.empty()) {
    const std::string ca = OsPath(session.caFile).string();
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
  }

  const char* canonical = isPost ? "POST" : "GET";
  if (isPost) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  // The request line carries the verb exactly as the caller wrote it.
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                   !r.verb.empty() && r.verb != canonical ? r.verb.c_str() : nullptr);

  // Redirections are followed here rather than inside libcurl, so that a
  // POST turned into a GET loses its body lines along with its body, the
  // credentials stay with the origin they were given for, and each response's
  // cookies are stored only while the caller still waits for the exchange.
  const std::optional<Target> first = TargetOf(url);
  if (!first) return std::nullopt;
  std::string current = url;
  Target target = *first;
  bool withBody = true;
  for (int hop = 0;; ++hop) {
    const bool sameOrigin = target.SameOrigin(*first);
    const bool sendUser = hasUser && sameOrigin;
    const bool sendPassword = hasPassword && sameOrigin;
    curl_easy_setopt(easy, CURLOPT_URL, current.c_str());
    curl_easy_setopt(easy, CURLOPT_USERNAME, sendUser ? r.userName.c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_PASSWORD, sendPassword ? r.password.c_str() : nullptr);
    curl_easy_setopt(
        easy, CURLOPT_HTTPAUTH,
        sendUser || sendPassword ? CURLAUTH_ANY : static_cast<unsigned long>(CURLAUTH_BASIC));
    SList headerList;
    FillHeaderList(headerList, headerText, withBody, sameOrigin);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.head);
    const std::string cookies =
        session.CookieHeader(target.host, target.path, target.scheme == "https");
    curl_easy_setopt(easy, CURLOPT_COOKIE, cookies.empty() ? nullptr : cookies.c_str());

    t.body.clear();
    t.headerBlock.clear();
    t.setCookies.clear();
    t.headerEnded = false;
    const CURLcode rc = curl_easy_perform(easy);
    if (t.headerEnded && !t.setCookies.empty()) {
      std::unique_lock<std::mutex> lock;
      if (blockLock) lock = std::unique_lock<std::mutex>(*blockLock);
      if (!(cancel && cancel->load())) session.StoreCookies(target.host, t.setCookies);
    }
    // A body cut short by the server closing the connection: what arrived
    // is the reply, with its header block. A header block cut short is no
    // reply (libcurl may call that a complete response without a body).
    const bool cutShort = (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR) && !t.tooLarge;
    if ((rc != CURLE_OK && !cutShort) || !t.headerEnded) return std::nullopt;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    const char* next = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
    if (!IsRedirect(code) || !next) break;
    if (hop == kMaxRedirects) return std::nullopt;
    current = next;
    const std::optional<Target> nextTarget = TargetOf(current);
    if (!nextTarget) return std::nullopt;
    target = *nextTarget;
    if (code <= 303 && isPost) {
      isPost = false;
      withBody = false;
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    }
  }
  return t;
}

}  // namespace

bool PageFetcher(WebSession& session, MemoryBlock* block, const std::atomic<bool>* cancel,
                 std::mutex* blockLock) {
  if (!block) return false;
  auto lockBlock = [blockLock] {
    return blockLock ? std::unique_lock<std::mutex>(*blockLock) : std::unique_lock<std::mutex>();
  };

  Request r;
  {
    auto lock = lockBlock();
    const std::int64_t was = block->Position();
    block->SeekToStart();
    if (block->ReadTextValue() != kRequestMarker) {
      block->Seek(was);
      return false;
    }
    for (Text* field :
         {&r.address, &r.verb, &r.proxy, &r.userName, &r.password, &r.headers, &r.body}) {
      *field = block->ReadTextValue();
    }
    block->Truncate(0);
    block->SeekToStart();
  }

  const Text verb = Upper(r.verb);
  const bool isPost = verb == "POST";
  if (!isPost && !r.verb.empty() && verb != "GET") return false;

  std::optional<Transfer> reply;
  const bool abandoned = cancel && cancel->load();
  if (const std::optional<std::string> url = RequestUrl(r.address); url && !abandoned) {
    WebSession::Impl& impl = session.impl();
    EasyHandle handle{impl, impl.TakeEasy()};
    if (!handle.easy) return false;
    reply = Exchange(impl, handle.easy, *url, r, isPost, cancel, blockLock);
  }

  auto lock = lockBlock();
  block->SeekToStart();
  block->WriteTextValue(kReplyMarker);
  if (reply && reply->headerBlock.size() < static_cast<std::size_t>(kHeaderBlockSize)) {
    block->WriteTextValue(BytesToText(reply->headerBlock));
  } else {
    block->WriteTextValue(std::string(kHeaderBlockSize, ' '));
  }
  block->WriteBytesValue(reply ? reply->body : Bytes());
  return true;
}

BlockReply ReadReplyBlock(MemoryBlock& block) {
  BlockReply reply;
  block.SeekToStart();
  reply.status = block.ReadTextValue();
  reply.header = block.ReadTextValue();
  reply.body = block.ReadBytesValue();
  return reply;
}

}  // namespace xl
