// PageFetcher: exactly one HTTP exchange described by a request block.
//
// The block holds the marker "Velmora" and seven texts (address, verb, proxy,
// user name, password, extra headers, body). On return it holds either
// nothing (early stop) or "Velmora_OK", the header text and the body bytes.
// Runs on a worker thread; touches nothing but the block and the session.
//
// Redirections are followed (at most 10); user name and password go only to
// the scheme, host and port of the address itself. Cookies of every response
// go to the session's jar, unless the exchange has been cancelled by then,
// and the jar's cookies for each request's host and path go with it.
// Connections are kept alive in the session's connection cache. The header
// text handed back is the final response's raw header block when it fits in
// 1023 bytes, else 1024 spaces. A body cut short by the server closing the
// connection is handed back as far as it came; a header block cut short
// counts as no response. A POST always carries a Content-Length, 0 for an
// empty body.
#pragma once

#include <atomic>
#include <mutex>

#include "text/stream.hpp"
#include "web/web_session.hpp"

namespace xl {

inline constexpr const char* kRequestMarker = "Velmora";
inline constexpr const char* kReplyMarker = "Velmora_OK";
inline constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
inline constexpr int kMaxRedirects = 10;
inline constexpr int kHeaderBlockSize = 1024;

// cancel: when set, the transfer under way is aborted and the call ends soon.
// blockLock: when given, held while the block is read and while it is
// written, so another thread may look at the block at any time under it.
bool PageFetcher(WebSession& session, MemoryBlock* block, const std::atomic<bool>* cancel = nullptr,
                 std::mutex* blockLock = nullptr);

// The reply as PageFetcher leaves it in a request block: status, header
// text, body. Reading an emptied block gives an empty status.
struct BlockReply {
  Text status;
  Text header;
  Bytes body;
};
BlockReply ReadReplyBlock(MemoryBlock& block);

}  // namespace xl
