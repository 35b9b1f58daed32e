// PageFetcher: exactly one HTTP exchange described by a request block.
//
// The block holds the marker "Velmora" and seven texts (address, verb, proxy,
// user name, password, extra headers, body). On return it holds either
// nothing (early stop) or "Velmora_OK", the header text and the body bytes.
// Runs on a worker thread; touches nothing but the block and the session.
#pragma once

#include <atomic>

#include "text/stream.hpp"
#include "web/web_session.hpp"

namespace xl {

inline constexpr const char* kRequestMarker = "Velmora";
inline constexpr const char* kReplyMarker = "Velmora_OK";
inline constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

// cancel: when set, the transfer under way is aborted and the call ends soon.
bool PageFetcher(WebSession& session, MemoryBlock* block,
                 const std::atomic<bool>* cancel = nullptr);

}  // namespace xl
