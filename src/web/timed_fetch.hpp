// TimedFetch: the one call through which every HTTP request is made.
//
// Runs the exchange PageFetcher would run (the same request lines,
// redirections, cookies and reply rules) on the calling thread: its transfer
// goes into a multi handle of the session, which is polled in slices of at
// most 10 ms with host.ProcessEvents() after each; between polls the thread
// uses no processor time. Connections stay open in the session for the next
// call. ProcessEvents may call TimedFetch again: the inner call, with its own
// multi handle, runs to its end first, and the outer transfer is not driven
// meanwhile.
//
// The time-out is a deadline from the start of the call (0 means 10 s; a
// retry after Retry-After gets one of its own, see below);
// events pumped meanwhile never extend it. WebSession::CancelRequests ends a
// wait the same way, and WebSession::Wake ends the current slice at once, so
// a stop or exit request set on another thread reaches the host's pump
// without delay. A transfer given up on is removed from the multi handle,
// which closes its connection, and its handle is dropped: nothing of a late
// reply reaches this or a later call, and it stores no cookies. The result is
// then empty and the header text "".
//
// A call that gets no response (refused, unreachable, timed out, a broken
// reply) tells the session's requestFailed report why, before it returns.
//
// Politeness (see WebSession::HostLimits): each request (each hop of a
// redirection) first waits for a place among the exchanges to its host and
// for the host's minimum gap since the previous start there. That wait is
// part of the call's deadline; it pumps events and ends on a cancel like the
// wait for the reply.
//
// A server that refuses for now, 429 or 503 with a Retry-After line
// (delta-seconds or an HTTP date), is asked once more after that pause. The
// pause pumps the host's events, ends at once on CancelRequests (the call
// then ends as a cancelled one) and is outside either deadline: the first
// request had its own, and the second gets a fresh one, as long as the
// first. A pause longer than 60 s is not waited for, nor is a second
// refusal: that response is the result, as is a 429/503 without (or with an
// unreadable) Retry-After. A POST is sent again too: a 429 or 503 says the
// server refused the request without processing it, so nothing is posted
// twice.
//
// Thread-safe: any number of threads may call at once with the same
// session, each with its own host (a worker's host may pump nothing).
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
  // A login's request: the cookies its responses set stay in the session
  // until ReleaseKeptCookies (see web_session.hpp).
  bool keepCookies = false;
};

// The body; empty on any failure or time-out. headerText, when given,
// receives the header text read back from the block, whatever the result.
// The request is read in place, not copied: nothing the pumped events do may
// change or destroy it before the call returns.
Bytes TimedFetch(WebSession& session, EventHost& host, const FetchRequest& request,
                 Text* headerText = nullptr);

// What a caller that reports on the exchange needs beyond the body.
struct FetchResult {
  Bytes body;       // as TimedFetch gives it
  long status = 0;  // the final response's HTTP status; 0 when none came
  Text failure;     // why none came, for the user (GBK); "" when one did
};
// TimedFetch, with the status and the reason of a failure.
FetchResult TimedFetchWithStatus(WebSession& session, EventHost& host, const FetchRequest& request,
                                 Text* headerText = nullptr);

}  // namespace xl
