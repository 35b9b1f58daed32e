#include "web/exchange.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "web/address.hpp"
#include "web/network_reason.hpp"
#include "web/page_fetcher.hpp"
#include "web/session_impl.hpp"

namespace xl {

namespace {

// prefix: lower-case ASCII.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Whether the header text names the header anywhere, ignoring the case of
// ASCII letters. nameColon: lower-case ASCII, a name, a colon and perhaps a
// blank. Text without a byte above 0x7F has no two-byte characters, so every
// offset starts a character and a plain scan finds what the character-aware
// Find finds; it looks only where the text has a colon.
bool HasHeader(std::string_view headers, std::string_view nameColon, bool ascii) {
  if (!ascii) return Find(headers, nameColon, 1, true) >= 1;
  const std::size_t nameSize = nameColon.find(':');
  for (std::size_t colon = headers.find(':', nameSize); colon != std::string_view::npos;
       colon = headers.find(':', colon + 1)) {
    if (StartsWithNoCase(headers.substr(colon - nameSize), nameColon)) return true;
  }
  return false;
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

}  // namespace

// Header lines as libcurl takes them. withBody false drops the lines that
// describe a request body (after a redirection turned a POST into a GET);
// withAuthorization false drops the caller's Authorization line (on a
// redirection to another host, scheme or port). The lines go into one buffer,
// each ended by a zero byte, and the list's nodes point into it: no
// allocation per line, and nothing for libcurl to free.
void Exchange::BuildHeaderList(bool withAuthorization) {
  std::string& lines = headerLines_;
  lines.clear();
  lines.reserve(headerText_.size() + 48);  // the text's lines and the three of libcurl's
  std::vector<std::size_t> starts;
  starts.reserve(16);
  auto add = [&lines, &starts](std::string_view line) {
    starts.push_back(lines.size());
    lines.append(line).push_back('\0');
  };
  const std::string_view text = headerText_;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!withBody_ &&
        (StartsWithNoCase(line, "content-type:") || StartsWithNoCase(line, "content-length:"))) {
      continue;
    }
    if (!withAuthorization && StartsWithNoCase(line, "authorization:")) continue;
    // libcurl reads "Name:" with nothing after it as "drop this header";
    // "Name;" is its way of sending the empty header the caller wrote.
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        line.find_first_not_of(" \t", colon + 1) == std::string_view::npos) {
      add(line.substr(0, colon));
      lines.back() = ';';
      lines.push_back('\0');
      continue;
    }
    add(line);
  }
  // Nothing of libcurl's own beyond the Host line: no Expect, and no body
  // description for a POST whose caller sent none. (For a GET libcurl adds
  // none of these, and every line in the list costs it a look per header it
  // considers adding.)
  if (isPost_) {
    if (!has_.expect) add("Expect:");
    if (!has_.contentType) add("Content-Type:");
    if (!has_.contentLength) add("Content-Length:");
  }

  // The buffer is complete: pointers into it stay valid until the next build.
  headerNodes_.resize(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    headerNodes_[i].data = lines.data() + starts[i];
    headerNodes_[i].next = i + 1 < starts.size() ? &headerNodes_[i + 1] : nullptr;
  }
}

namespace {

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  // Anything but n aborts the transfer.
  return static_cast<Exchange*>(user)->OnBody(data, n) ? n : 0;
}

size_t OnHeaderBytes(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  // Anything but n aborts the transfer.
  return static_cast<Exchange*>(user)->OnHeaderLine(std::string_view(data, n)) ? n : 0;
}

int OnPrerequestCall(void* user, char*, char*, int, int) {
  auto* exchange = static_cast<Exchange*>(user);
  return !exchange || exchange->OnPrerequest() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// libcurl reports here what it wrote of a request, after writing it: header
// bytes and body bytes in the order they went out (a header that needed more
// than one write may come on as "data"; the blank line tells where it ends).
int OnDebugCall(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange && (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT)) {
    exchange->OnWritten(data, size);
  }
  return 0;
}

// The Content-Length of a header block; -1 when it has none, or when the
// body comes in chunks (which the length then does not describe).
std::int64_t AnnouncedLength(std::string_view block) {
  std::int64_t length = -1;
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find("\r\n", start);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(start, end - start);
    start = end + 2;
    if (StartsWithNoCase(line, "transfer-encoding:")) return -1;
    if (!StartsWithNoCase(line, "content-length:")) continue;
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    std::int64_t n = 0;
    std::size_t digits = 0;
    for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits) {
      if (n > (INT64_MAX - 9) / 10) return -1;
      n = n * 10 + (value[digits] - '0');
    }
    if (digits > 0) length = n;
  }
  return length;
}

bool IsRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace

Exchange::Exchange(WebSession::Impl& session, const HttpRequest& request)
    : session_(session), request_(request) {}

Exchange::~Exchange() {
  if (!easy_) return;
  if (abandoned_) {
    curl_easy_cleanup(easy_);
  } else {
    // Nothing of this exchange may be left pointing at it.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_PREREQDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_VERBOSE, 0L);
    session_.GiveBackEasy(easy_);
  }
}

bool Exchange::ParseTarget(const std::string& url, Target* target) {
  CURLU* u = curl_url();
  if (!u) return false;
  const bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  if (ok) {
    auto part = [u](CURLUPart which, unsigned int flags) {
      char* text = nullptr;
      std::string value;
      if (curl_url_get(u, which, &text, flags) == CURLUE_OK && text) value = text;
      curl_free(text);
      return value;
    };
    target->scheme = Lower(part(CURLUPART_SCHEME, 0));
    target->host = Lower(part(CURLUPART_HOST, 0));
    target->path = part(CURLUPART_PATH, 0);
    target->port = std::atol(part(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  }
  curl_url_cleanup(u);
  return ok;
}

// The address libcurl is given (host, port and path as the address parts
// read them) and where it goes. False when they name no reachable server.
bool Exchange::FirstTarget(std::string_view address) {
  const AddressParts parts = PartsOfAddress(address);
  if (parts.hasUserInfo && RemoveSpaces(request_.userName).empty()) {
    const std::size_t colon = parts.userInfo.find(':');
    addressAuth_ = true;
    addressUser_ = PercentDecode(std::string_view(parts.userInfo).substr(0, colon));
    addressPassword_ = colon == std::string::npos
                           ? std::string()
                           : PercentDecode(std::string_view(parts.userInfo).substr(colon + 1));
  }
  const Text& host = parts.host;
  const int port = parts.port;
  if (!IsHostName(host) || port < 0 || port > 65535) return false;
  const bool https = parts.https;
  const std::string path = EncodePath(parts.path);
  url_ = https ? "https://" : "http://";
  url_ += host;
  if (port != 0) {
    url_ += ':';
    url_ += std::to_string(port);
  }
  url_ += path;
  // Dot segments are resolved by libcurl before the path goes out; its own
  // reading then says where cookies belong.
  if (path.find("/.") != std::string::npos) return ParseTarget(url_, &first_);
  first_.scheme = https ? "https" : "http";
  first_.host = host;
  first_.port = port != 0 ? port : (https ? 443 : 80);
  first_.path = path.substr(0, path.find_first_of("?#"));
  return true;
}

bool Exchange::Finish(Outcome outcome, Text failure) {
  outcome_ = outcome;
  failure_ = std::move(failure);
  if (outcome != Outcome::kResponse) {
    headerBlock_.clear();
    body_.clear();
  }
  return false;
}

bool Exchange::Start() {
  const HttpRequest& r = request_;
  const Text verb = Upper(r.verb);
  isPost_ = verb == "POST";
  if (!isPost_ && !r.verb.empty() && verb != "GET") {
    return Finish(Outcome::kRefused, "不支持的请求方法：" + r.verb);
  }

  if (!FirstTarget(r.address)) {
    failureCode_ = CURLE_URL_MALFORMAT;
    return Finish(Outcome::kNoResponse, "地址中没有可以连接的服务器名或端口");
  }
  easy_ = session_.TakeEasy();
  if (!easy_) return Finish(Outcome::kRefused, "无法建立网络请求");
  target_ = first_;

  // The caller's lines, then the defaults they lack. Each default looks at
  // the text as it stands, the defaults added before it included; the
  // defaults are ASCII unless the address is not.
  bool ascii = IsAscii(r.headers);
  headerText_.reserve(r.headers.size() + std::strlen(kAcceptTypes) + r.address.size() + 180);
  headerText_ = r.headers;
  if (!HasHeader(headerText_, "accept: ", ascii)) {
    headerText_.append("Accept: ").append(kAcceptTypes).append("\r\n");
  }
  if (!HasHeader(headerText_, "referer: ", ascii)) {
    // Never the user part: it would carry the password wherever the
    // redirections lead.
    const Text referer = addressAuth_ ? AddressWithoutUserInfo(r.address) : Text();
    const std::string_view shown = addressAuth_ ? std::string_view(referer) : r.address;
    headerText_.append("Referer: ").append(shown).append("\r\n");
    ascii = ascii && IsAscii(shown);
  }
  if (!HasHeader(headerText_, "accept-language: ", ascii)) {
    headerText_ += "Accept-Language: zh-cn\r\n";
  }
  if (isPost_) {
    if (!r.body.empty() && !HasHeader(headerText_, "content-type: ", ascii)) {
      headerText_ += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    // Also for an empty body: servers that insist on a length answer a POST
    // without one by 411.
    headerText_.append("Content-Length: ").append(std::to_string(r.body.size())).append("\r\n");
    has_.expect = HasHeader(headerText_, "expect:", ascii);
    has_.contentType = HasHeader(headerText_, "content-type:", ascii);
    has_.contentLength = HasHeader(headerText_, "content-length:", ascii);
  }

  bodyLimit_ = session_.bodyLimit.load();
  // Room for a usual response's header block, grown line by line otherwise.
  headerBlock_.reserve(512);
  CURL* easy = easy_;
  // Every option that varies between exchanges is set each time: the handle
  // may be one the session kept, still set for the previous exchange.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBodyBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeaderBytes);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bodyLimit_));
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnPrerequestCall);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  // The debug stream costs a little per request: on only for a watcher.
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, OnDebugCall);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, observer_ ? 1L : 0L);
  bytesToSend_ = isPost_ ? static_cast<std::int64_t>(r.body.size()) : 0;
  // "http=" + proxy: every request of this exchange goes through that HTTP
  // proxy; otherwise direct, whatever the environment says.
  // (The handle's no-proxy list is empty from its making.)
  const bool viaProxy = !RemoveSpaces(r.proxy).empty();
  curl_easy_setopt(easy, CURLOPT_PROXY, viaProxy ? r.proxy.c_str() : "");
  hasUser_ = !RemoveSpaces(r.userName).empty();
  hasPassword_ = !RemoveSpaces(r.password).empty();

  const char* canonical = isPost_ ? "POST" : "GET";
  if (isPost_) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  // The request line carries the verb exactly as the caller wrote it.
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                   !r.verb.empty() && r.verb != canonical ? r.verb.c_str() : nullptr);
  return PrepareHop();
}

bool Exchange::PrepareHop() {
  CURL* easy = easy_;
  const bool sameOrigin = target_.SameOrigin(first_);
  const bool sendUser = hasUser_ && sameOrigin;
  const bool sendPassword = hasPassword_ && sameOrigin;
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  if (addressAuth_) {
    // Basic with the first request: back ends that take a password this way
    // often answer 401 without asking for it.
    curl_easy_setopt(easy, CURLOPT_USERNAME, sameOrigin ? addressUser_.c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_PASSWORD, sameOrigin ? addressPassword_.c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
  } else {
    curl_easy_setopt(easy, CURLOPT_USERNAME, sendUser ? request_.userName.c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_PASSWORD, sendPassword ? request_.password.c_str() : nullptr);
    curl_easy_setopt(
        easy, CURLOPT_HTTPAUTH,
        sendUser || sendPassword ? CURLAUTH_ANY : static_cast<unsigned long>(CURLAUTH_BASIC));
  }
  BuildHeaderList(sameOrigin);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerNodes_.empty() ? nullptr : headerNodes_.data());
  cookieHeader_ = sameOrigin
                      ? session_.CookieHeader(target_.host, target_.path, target_.scheme == "https")
                      : std::string();
  curl_easy_setopt(easy, CURLOPT_COOKIE, cookieHeader_.empty() ? nullptr : cookieHeader_.c_str());

  body_.clear();
  headerBlock_.clear();
  setCookies_.clear();
  headerEnded_ = false;
  tooLarge_ = false;
  whole_ = false;
  expected_ = -1;
  hopBodySize_ = isPost_ ? static_cast<std::int64_t>(request_.body.size()) : 0;
  writing_ = false;
  toldStarting_ = false;
  toldWhole_ = false;
  return true;
}

bool Exchange::OnPrerequest() {
  if (observer_ && !observer_->MaySend()) return false;
  writing_ = true;
  headerWritten_ = false;
  blankLineMatched_ = 0;
  bodyWritten_ = 0;
  bytesSent_ = 0;
  bytesToSend_ = hopBodySize_;
  if (observer_ && !toldStarting_) {
    toldStarting_ = true;
    observer_->Starting();
  }
  return true;
}

void Exchange::OnWritten(const char* data, std::size_t n) {
  // A proxy's CONNECT goes out before the hop's own request: not counted.
  if (!writing_ || n == 0) return;
  if (reach_ == Reach::kNotSent) reach_ = Reach::kPartlySent;
  std::size_t i = 0;
  static constexpr char kBlankLine[] = "\r\n\r\n";
  while (!headerWritten_ && i < n) {
    const char c = data[i++];
    if (c == kBlankLine[blankLineMatched_]) {
      headerWritten_ = ++blankLineMatched_ == 4;
    } else {
      blankLineMatched_ = c == '\r' ? 1 : 0;
    }
  }
  bodyWritten_ += static_cast<std::int64_t>(n - i);
  bytesSent_ = std::min(bodyWritten_, hopBodySize_);
  if (headerWritten_ && bodyWritten_ >= hopBodySize_) {
    reach_ = Reach::kSent;
    if (observer_ && !toldWhole_) {
      toldWhole_ = true;
      observer_->SentWhole();
    }
  }
}

bool Exchange::HopEnded(CURLcode rc) {
  if (headerEnded_ && !setCookies_.empty()) {
    session_.StoreCookies(target_.host, setCookies_, request_.keepCookies);
  }
  // A body cut short by the server closing the connection: what arrived is
  // the reply, with its header block. A header block cut short is no reply
  // (libcurl may call that a complete response without a body).
  const bool cutShort =
      (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR) && !tooLarge_ && !declined_;
  whole_ = rc == CURLE_OK && headerEnded_;
  writing_ = false;
  if ((rc != CURLE_OK && !cutShort) || !headerEnded_) {
    failureCode_ = rc != CURLE_OK ? rc : CURLE_GOT_NOTHING;
    return Finish(Outcome::kNoResponse, NetworkFailureReason(failureCode_));
  }
  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  const char* next = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &next);
  if (!IsRedirect(code) || !next) {
    status_ = code;
    return Finish(Outcome::kResponse);
  }
  if (hop_ == kMaxRedirects) {
    failureCode_ = CURLE_TOO_MANY_REDIRECTS;
    return Finish(Outcome::kNoResponse,
                  "重定向太多（超过 " + std::to_string(kMaxRedirects) + " 次）");
  }
  Target nextTarget;
  if (!ParseTarget(next, &nextTarget)) {
    failureCode_ = CURLE_URL_MALFORMAT;
    return Finish(Outcome::kNoResponse, "重定向到了无效的地址");
  }
  // A POST's body never goes to another origin: the login data would.
  if (code >= 307 && isPost_ && !nextTarget.SameOrigin(first_)) {
    status_ = code;
    return Finish(Outcome::kResponse);
  }
  ++hop_;
  // Kept while the next hop waits for its turn: should the driver send no
  // more (a stop), this response is the reply.
  redirectStatus_ = code;
  redirectWhole_ = whole_;
  redirectHeaders_.swap(headerBlock_);
  redirectBody_.swap(body_);
  url_ = next;
  target_ = std::move(nextTarget);
  if (code <= 303 && isPost_) {
    isPost_ = false;
    withBody_ = false;
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
  }
  return PrepareHop();
}

void Exchange::Abandon() {
  abandoned_ = true;
  Finish(Outcome::kNoResponse, "请求已放弃");
}

bool Exchange::EndAtRedirect() {
  if (hop_ == 0) return false;
  status_ = redirectStatus_;
  headerBlock_.swap(redirectHeaders_);
  body_.swap(redirectBody_);
  Finish(Outcome::kResponse);
  whole_ = redirectWhole_;
  return true;
}

std::string Exchange::Origin() const {
  return target_.scheme + "://" + target_.host + ":" + std::to_string(target_.port);
}

Text Exchange::HeaderText() const {
  if (outcome_ == Outcome::kResponse &&
      headerBlock_.size() < static_cast<std::size_t>(kHeaderBlockSize)) {
    return BytesToText(headerBlock_);
  }
  return std::string(kHeaderBlockSize, ' ');
}

bool Exchange::OnBody(const char* data, std::size_t n) {
  const auto received = static_cast<std::int64_t>(body_.size() + n);
  if (received > bodyLimit_) {
    tooLarge_ = true;
    return false;
  }
  if (observer_ && !observer_->BodyArriving(received, expected_)) {
    declined_ = true;
    return false;
  }
  body_.append(data, n);
  return true;
}

// Called once per header line of every response, interim and redirecting
// ones included; a status line starts a new block, so the final response's
// block is what remains. Lines are normalised to end in CR LF. At the end of
// a block that a body follows, the observer may give the body up before a
// byte of it is read, knowing its announced length.
bool Exchange::OnHeaderLine(std::string_view line) {
  if (line.rfind("HTTP/", 0) == 0) {
    headerBlock_.clear();
    setCookies_.clear();
    headerEnded_ = false;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  headerBlock_.append(line).append("\r\n");
  constexpr std::string_view kSetCookie = "set-cookie:";
  if (StartsWithNoCase(line, kSetCookie)) setCookies_.emplace_back(line.substr(kSetCookie.size()));
  if (!line.empty()) return true;
  headerEnded_ = true;
  // "HTTP/1.1 1xx": an interim block, the final one comes after it.
  const std::size_t space = headerBlock_.find(' ');
  if (space != std::string::npos && space + 1 < headerBlock_.size() &&
      headerBlock_[space + 1] == '1') {
    return true;
  }
  expected_ = AnnouncedLength(headerBlock_);
  if (observer_ && !observer_->BodyArriving(0, expected_)) {
    declined_ = true;
    return false;
  }
  return true;
}

}  // namespace xl
