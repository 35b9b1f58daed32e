// Exchange: one HTTP exchange (a request and the redirections it leads to),
// hop by hop, on an easy handle that a driver performs. PageFetcher drives it
// blocking (curl_easy_perform); TimedFetch drives it in a multi handle on the
// calling thread while it pumps the host's events.
//
// Redirections are followed here rather than inside libcurl (at most 10), so
// that a POST turned into a GET loses its body lines along with its body, and
// each response's cookies are stored when the driver reports its hop ended:
// a driver that gives up on a hop (time-out, cancel) never reports it, so
// nothing of that response reaches the session.
//
// What a login carries stays with the origin (scheme, host and port) of the
// address itself: a hop to another origin goes without the credentials,
// the caller's Authorization line and any cookie, and a 307 or 308 that
// would carry a POST's body to another origin is not followed (that
// redirecting response is the reply).
//
// Not thread-safe: one driver on one thread at a time. The session it works
// on is.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "text/text.hpp"
#include "web/web_session.hpp"

namespace xl {

// The caller's fields, referred to rather than copied: they must outlive the
// Exchange made from them.
struct HttpRequest {
  const Text &address, &verb, &proxy, &userName, &password, &headers, &body;
  bool keepCookies = false;  // the cookies set in reply are a login's (CookieJar::Store)
};

class Exchange {
 public:
  enum class Outcome {
    kRefused,     // nothing was sent: a verb other than GET or POST, or no handle
    kNoResponse,  // no usable response: unreachable, refused, cut off, too many hops...
    kResponse,    // headerText and body hold the final response
  };

  Exchange(WebSession::Impl& session, const HttpRequest& request);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Prepares the first hop. True when the driver is to perform Easy();
  // false when the exchange is already over (see outcome()).
  bool Start();
  CURL* Easy() const { return easy_; }
  // The hop the driver performed ended with rc. True when the driver is to
  // perform Easy() again (a redirection); false when the exchange is over.
  bool HopEnded(CURLcode rc);
  // The driver gave up on the hop under way: the handle, in the middle of a
  // transfer, is discarded rather than kept for a later exchange.
  void Abandon();

  Outcome outcome() const { return outcome_; }
  // The final response's HTTP status; 0 when no response came.
  long Status() const { return status_; }
  // Why no usable response came, for the user (GBK); "" after a response.
  const Text& Failure() const { return failure_; }
  // libcurl's code for the last hop that got no response (kNoResponse);
  // CURLE_OK when it did, or when the address named no server to ask.
  CURLcode failureCode() const { return failureCode_; }
  // The final response's raw header block, each line ending in CR LF, when
  // it fits in 1023 bytes; otherwise (and when no response came) 1024 spaces.
  Text HeaderText() const;
  // The final response's header block whatever its size ("" when none came).
  std::string_view ResponseHeaders() const { return headerBlock_; }
  Bytes& Body() { return body_; }
  // "scheme://host:port" of the hop the driver is to perform: what the
  // session's per-host limits count by.
  std::string Origin() const;

  // Which of the lines libcurl would add of its own the header text names.
  struct HeaderNames {
    bool expect = false, contentType = false, contentLength = false;
  };

  // Filled by libcurl's callbacks.
  bool OnBody(const char* data, std::size_t n);
  void OnHeaderLine(std::string_view line);

 private:
  bool PrepareHop();
  bool Finish(Outcome outcome, Text failure = Text());

  WebSession::Impl& session_;
  const HttpRequest request_;
  CURL* easy_ = nullptr;
  bool abandoned_ = false;
  Outcome outcome_ = Outcome::kRefused;
  CURLcode failureCode_ = CURLE_OK;

  bool isPost_ = false;
  bool withBody_ = true;
  bool hasUser_ = false;
  bool hasPassword_ = false;
  // "user:password@" of the address itself, percent-decoded: sent as Basic
  // authentication at once (not only when asked), to the address's origin.
  bool addressAuth_ = false;
  std::string addressUser_, addressPassword_;
  long status_ = 0;
  Text failure_;
  int hop_ = 0;
  std::string headerText_;  // the request's header lines, defaults included
  HeaderNames has_;
  std::string url_;  // of the hop under way
  struct Target {
    std::string scheme, host, path;
    long port = 0;
    bool SameOrigin(const Target& other) const {
      return scheme == other.scheme && host == other.host && port == other.port;
    }
  };
  static bool ParseTarget(const std::string& url, Target* target);
  bool FirstTarget(std::string_view address);
  Target first_, target_;
  void BuildHeaderList(bool withAuthorization);
  std::string headerLines_;              // the header list's lines, each ended by a zero byte
  std::vector<curl_slist> headerNodes_;  // the list libcurl is given; points into headerLines_
  std::string cookieHeader_;

  std::int64_t bodyLimit_ = 0;
  Bytes body_;
  std::string headerBlock_;
  std::vector<std::string> setCookies_;  // values of the response's Set-Cookie lines
  bool headerEnded_ = false;             // its header block is complete
  bool tooLarge_ = false;
};

}  // namespace xl
