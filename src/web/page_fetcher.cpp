#include "web/page_fetcher.hpp"

#include <curl/curl.h>

#include <optional>
#include <string>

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
// describe a request body (after a redirection turned a POST into a GET).
void FillHeaderList(SList& list, std::string_view headerText, bool withBody) {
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
  bool sawCookie = false;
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
  if (line.rfind("HTTP/", 0) == 0) t->headerBlock.clear();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  t->headerBlock.append(line).append("\r\n");
  if (StartsWithNoCase(line, "set-cookie:")) t->sawCookie = true;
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
std::optional<Transfer> Exchange(WebSession::Impl& session, CURL* easy, const std::string& url,
                                 const Request& r, bool isPost, const std::atomic<bool>* cancel) {
  // Steps of the header text: caller's lines, then the defaults they lack.
  Text headerText = r.headers;
  if (!HasHeader(headerText, "Accept: ")) headerText += kDefaultAccept;
  if (!HasHeader(headerText, "Referer: ")) headerText += "Referer: " + r.address + "\r\n";
  if (!HasHeader(headerText, "Accept-Language: ")) headerText += "Accept-Language: zh-cn\r\n";
  if (isPost && !r.body.empty()) {
    if (!HasHeader(headerText, "Content-Type: ")) {
      headerText += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    headerText += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }
  SList headerList;
  FillHeaderList(headerList, headerText, true);

  Transfer t;
  t.cancel = cancel;
  t.bodyLimit = session.bodyLimit.load();

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.head);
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
  curl_easy_setopt(easy, CURLOPT_USERNAME, hasUser ? r.userName.c_str() : nullptr);
  curl_easy_setopt(easy, CURLOPT_PASSWORD, hasPassword ? r.password.c_str() : nullptr);
  curl_easy_setopt(
      easy, CURLOPT_HTTPAUTH,
      hasUser || hasPassword ? CURLAUTH_ANY : static_cast<unsigned long>(CURLAUTH_BASIC));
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
  // POST turned into a GET loses its body lines along with its body.
  SList getHeaders;
  for (int hop = 0;; ++hop) {
    t.body.clear();
    const CURLcode rc = curl_easy_perform(easy);
    if (t.sawCookie) {
      session.SaveCookies();
      t.sawCookie = false;
    }
    if (rc != CURLE_OK) return std::nullopt;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    const char* next = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
    if (!IsRedirect(code) || !next) break;
    if (hop == kMaxRedirects) return std::nullopt;
    const std::string nextUrl = next;
    curl_easy_setopt(easy, CURLOPT_URL, nextUrl.c_str());
    if (code <= 303 && isPost) {
      isPost = false;
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
      FillHeaderList(getHeaders, headerText, false);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, getHeaders.head);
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
    reply = Exchange(impl, handle.easy, *url, r, isPost, cancel);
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
