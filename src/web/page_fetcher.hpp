// PageFetcher: exactly one HTTP exchange described by a request block.
//
// The block holds the marker "Velmora" and seven texts (address, verb, proxy,
// user name, password, extra headers, body). On return it holds either
// nothing (early stop) or "Velmora_OK", the header text and the body bytes.
// Blocks the calling thread for the whole exchange; touches nothing but the
// block and the session (thread-safe), so any thread may run it.
//
// Redirections are followed (at most 10); user name and password go only to
// the scheme, host and port of the address itself. A user part in the address
// ("http://user:password@host/", percent-decoded) is sent as Basic
// authentication with the first request, under the same rule, when the user
// name field is blank; it is never part of the Referer line. Cookies of every response
// go to the session's jar, and the jar's cookies for each request's host and path go with it.
// Connections are kept alive in the session's connection cache. The header
// text handed back is the final response's raw header block when it fits in
// 1023 bytes, else 1024 spaces. A body cut short by the server closing the
// connection is handed back as far as it came; a header block cut short
// counts as no response. A POST always carries a Content-Length, 0 for an
// empty body.
#pragma once

#include "text/stream.hpp"
#include "web/web_session.hpp"

namespace xl {

inline constexpr const char* kRequestMarker = "Velmora";
inline constexpr const char* kReplyMarker = "Velmora_OK";
inline constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// What a request accepts unless the caller's lines say otherwise.
inline constexpr const char* kAcceptTypes =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";
inline constexpr int kMaxRedirects = 10;
inline constexpr int kHeaderBlockSize = 1024;

// True when the reply was written; false on an early stop.
bool PageFetcher(WebSession& session, MemoryBlock* block);

// The reply as PageFetcher leaves it in a request block: status, header
// text, body. Reading an emptied block gives an empty status.
struct BlockReply {
  Text status;
  Text header;
  Bytes body;
};
BlockReply ReadReplyBlock(MemoryBlock& block);

}  // namespace xl
