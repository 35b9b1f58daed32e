// TimedFetch: the one call through which every HTTP request is made.
//
// Runs one PageFetcher on a worker thread of its own (one the session keeps
// parked from an earlier call, or a new std::thread) with its own request
// block, while the calling thread waits. The wait blocks in slices of about
// 10 ms and calls host.ProcessEvents() after each slice and once more after
// the worker has ended; the worker's end wakes the wait at once, and between
// wake-ups the waiting thread uses no processor time. ProcessEvents may call
// TimedFetch again: the inner call runs to its end first.
//
// The time-out is a deadline from the start of the call (0 means 10 s);
// events pumped meanwhile never extend it. On time-out the worker's transfer
// is cancelled and the worker ends and cleans up by itself; nothing it does
// afterwards reaches this or a later call (a late reply stores no cookies). The result is then
// empty, and the header text is "" unless the worker had already written a complete reply.
#pragma once

#include <chrono>

#include "text/host.hpp"
#include "text/text.hpp"
#include "web/web_session.hpp"

namespace xl {

struct FetchRequest {
  Text address{};
  Text verb{};   // "" = GET
  Text proxy{};  // host:port, "" = direct
  Text userName{};
  Text password{};
  Text headers{};  // extra header lines, each ending in "\r\n"
  Text body{};
  std::chrono::seconds timeout{0};  // 0 = 10 seconds
};

// The body; empty on any failure or time-out. headerText, when given,
// receives the header text read back from the block, whatever the result.
Bytes TimedFetch(WebSession& session, EventHost& host, const FetchRequest& request,
                 Text* headerText = nullptr);

}  // namespace xl
