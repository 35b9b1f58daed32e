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
// A driver that needs to know how far the request got watches it through an
// ExchangeObserver: libcurl's debug stream says which bytes of the request
// were written to the connection, so the exchange can tell a request that
// never left from one that went out in part or whole.
//
// Not thread-safe: one driver on one thread at a time. The session it works
// on is.
#pragma once

#include <curl/curl.h>

#include <cstdint>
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

// Told of each hop's progress, on the driver's thread, from inside libcurl's
// callbacks (so no call on the exchange's handle from here).
class ExchangeObserver {
 public:
  // The connection is ready and the request's first byte is about to be
  // written (each time a hop writes its request: an authentication round
  // writes it twice). False: nothing is written, the hop ends
  // (CURLE_ABORTED_BY_CALLBACK).
  virtual bool MaySend() = 0;
  // Once per hop: right before its first byte is written.
  virtual void Starting() = 0;
  // Once per hop: every byte of its request was written.
  virtual void SentWhole() = 0;
  // Body bytes of a response are arriving: received, those just arrived
  // included (0 when its header block has just ended), and the length its
  // Content-Length announced (-1 when none). False gives the hop up.
  virtual bool BodyArriving(std::int64_t received, std::int64_t expected) = 0;

 protected:
  ~ExchangeObserver() = default;
};

class Exchange {
 public:
  // How far the request got: nothing of it written, a part, or every byte.
  enum class Reach { kNotSent, kPartlySent, kSent };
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
  // The driver sends no next hop after a redirection (a stop): the
  // redirecting response becomes the reply. False (nothing changed) when no
  // redirection came, so there is no such response.
  bool EndAtRedirect();
  // Before Start: observer (nullptr: none) is told of every hop. With one,
  // libcurl's debug stream is on, which is how written bytes are counted.
  void Watch(ExchangeObserver* observer) { observer_ = observer; }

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
  // The reply came whole: its header block and its complete body within
  // the limit (no body cut short by a closed connection).
  bool Whole() const { return outcome_ == Outcome::kResponse && whole_; }
  // The observer gave a body up (BodyArriving said no).
  bool Declined() const { return declined_; }
  // The furthest any hop got (a redirection's next hop never makes it less:
  // the request that led to it was sent). Counted only with an observer.
  Reach HowFar() const { return reach_; }
  // Request body bytes written by the last hop that began writing, and that
  // hop's body size (before any: 0, and the first hop's).
  std::int64_t BodyBytesSent() const { return bytesSent_; }
  std::int64_t BodyBytesToSend() const { return bytesToSend_; }
  // The hop under way has begun writing its request (MaySend said yes).
  bool Writing() const { return writing_; }
  // "scheme://host:port" of the hop the driver is to perform: what the
  // session's per-host limits count by.
  std::string Origin() const;

  // Which of the lines libcurl would add of its own the header text names.
  struct HeaderNames {
    bool expect = false, contentType = false, contentLength = false;
  };

  // Filled by libcurl's callbacks.
  bool OnBody(const char* data, std::size_t n);
  bool OnHeaderLine(std::string_view line);
  bool OnPrerequest();
  void OnWritten(const char* data, std::size_t n);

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
  bool whole_ = false;
  std::int64_t expected_ = -1;  // the Content-Length of the response under way

  // A redirecting response, kept while the next hop waits to go.
  long redirectStatus_ = 0;
  bool redirectWhole_ = false;
  std::string redirectHeaders_;
  Bytes redirectBody_;

  // What was written of the request. A hop may write its request more than
  // once (authentication rounds): each write starts the count again.
  ExchangeObserver* observer_ = nullptr;
  bool declined_ = false;
  Reach reach_ = Reach::kNotSent;
  std::int64_t hopBodySize_ = 0;  // of the hop under way
  std::int64_t bytesSent_ = 0;
  std::int64_t bytesToSend_ = 0;
  bool writing_ = false;       // the hop under way began writing
  bool toldStarting_ = false;  // of the hop under way
  bool toldWhole_ = false;
  bool headerWritten_ = false;  // the request's blank line went out
  int blankLineMatched_ = 0;    // bytes of "\r\n\r\n" matched so far
  std::int64_t bodyWritten_ = 0;
};

}  // namespace xl
