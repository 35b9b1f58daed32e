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
// Time limits: each request (each hop of a redirection) has the call's time
// limit for its exchange alone, from the moment its transfer starts (0 means
// 10 s); events pumped meanwhile never extend it. The waits that come before
// a transfer, for a place at the host, for the host's gap and for a
// Retry-After pause, count against no limit: a request queued behind others
// is not failed for having waited (it would fail having sent nothing).
// WebSession::CancelRequests ends a wait or a transfer at once, and
// WebSession::Wake ends the current slice at once, so a stop or exit request
// set on another thread reaches the host's pump without delay. A transfer
// given up on is removed from the multi handle, which closes its connection,
// and its handle is dropped: nothing of a late reply reaches this or a later
// call, and it stores no cookies. The result is then empty and the header
// text "".
//
// A stop (the request's stop flag, or the host's StopRequested) ends every
// wait before a transfer at once, and a transfer whose connection is still
// being made: nothing (more) of the request is written after a stop. A
// transfer that has begun writing its request runs to its end, for a POST
// under way may already have reached the back end, and its answer tells
// what became of it. A stop before a redirection's next hop leaves the
// redirecting response as the result. A call made after the stop (the
// article in hand is finished) goes out only if it waits for nothing: a
// place and turn free at its host, and no Retry-After pause.
//
// A call that gets no response (refused, unreachable, timed out, a broken
// reply) tells the session's requestFailed report why, before it returns; a
// cancel, a stop and a body given up by onBody are the caller's own doing
// and are not reported.
//
// Politeness (see WebSession::HostLimits): each request (each hop of a
// redirection) first waits for a place among the exchanges to its host and
// for the host's minimum gap since the previous start there. A request
// marked ahead (a fetch ahead) waits on while a request not so marked waits
// for that host: the run's own requests go first.
//
// A server that refuses for now, 429 or 503 with a Retry-After line
// (delta-seconds or an HTTP date), is asked once more after that pause; the
// caller hears its length first (onPause). The pause pumps the host's
// events, ends at once on CancelRequests (the call then ends as a cancelled
// one) and on a stop (the refusal is then the result, and nothing is sent
// again). A pause longer than 60 s is not waited for, nor is a second
// refusal: that response is the result, as is a 429/503 without (or with an
// unreadable) Retry-After. A POST is sent again too: a 429 or 503 says the
// server refused the request without processing it, so nothing is posted
// twice.
//
// Thread-safe: any number of threads may call at once with the same
// session, each with its own host (a worker's host may pump nothing). The
// request's callbacks run on the calling thread, inside the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "text/host.hpp"
#include "text/text.hpp"
#include "web/web_session.hpp"

namespace xl {

// Where a request stands on its connection: about to have its first byte
// written, or every byte of it written.
enum class SendStage { kStarting, kWhole };

struct FetchRequest {
  Text address{};
  Text verb{};   // "" = GET
  Text proxy{};  // host:port, "" = direct
  Text userName{};
  Text password{};
  Text headers{};  // extra header lines, each ending in "\r\n"
  Text body{};
  // 0 = 10 seconds. For each hop's exchange alone, from the start of its
  // transfer: the waits for a place, a gap or a Retry-After pause excluded.
  std::chrono::seconds timeout{0};
  // A fetch ahead: it waits behind every request to the host not marked so,
  // for a place and for a turn at the gap, so the run's own requests never
  // queue behind fetches it may not even use.
  bool ahead = false;
  // When *stop becomes true (set on any thread): the waits before a transfer
  // end at once and the request is not sent (again); a transfer under way
  // runs on. Read on the calling thread, at every slice of a wait (10 ms).
  const std::atomic<bool>* stop = nullptr;
  // Calling thread, before a Retry-After pause: its length in whole seconds
  // (rounded up; not called for a pause of none), so the run can say why it
  // waits.
  std::function<void(std::chrono::seconds)> onPause{};
  // Calling thread: kStarting right before the request's first byte is
  // written to its connection (the connection is made; the byte waits until
  // the callback returns, so the caller may write a record to disk here),
  // kWhole once every byte of the request was written. Once per hop that
  // sends, kStarting first.
  std::function<void(SendStage)> onSend{};
  // Calling thread, as body bytes arrive: received so far (with those just
  // arrived, which are not kept until it returns true; 0 once the header
  // block ended, before any byte of the body is read) and the length the
  // response announced (-1 when none). False gives the transfer up (its
  // connection is closed): result.abandoned, no body. Called for the body
  // of every hop's response, a redirecting one included.
  std::function<bool(std::int64_t received, std::int64_t expected)> onBody{};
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

// What a caller that reports on the exchange needs beyond the body: enough
// to tell a request that surely did not go (safe to send again) from one
// that may have reached the back end (in doubt) and from one answered.
struct FetchResult {
  Bytes body;       // as TimedFetch gives it
  long status = 0;  // the final response's HTTP status; 0 when none came
  Text failure;     // why none came, for the user (GBK); "" when one did
  // How far the request got: nothing of it written (refused connection, no
  // such host, a stop or cancel before sending: safe to send again), a part,
  // or every byte of it. A redirection's next hop never makes it less than
  // the hop before (that request was sent), and a retry after Retry-After
  // counts alone (the refused request was not processed).
  enum class Reach { kNotSent, kPartlySent, kSent } reach = Reach::kNotSent;
  // Request body bytes written by the last hop that began to write, and the
  // size of that hop's body (before any: the request's body size).
  std::int64_t bytesSent = 0;
  std::int64_t bytesToSend = 0;
  // A response came whole: its status line, its header block and its
  // complete body within the body limit. A body cut short by a closed
  // connection is handed over, but not whole.
  bool whole = false;
  // Ended by a stop before the request was (re)sent: the result is the
  // refusal or redirection that came before it, or no response at all.
  bool stopped = false;
  // onBody said no; the body is empty.
  bool abandoned = false;
  // A 429 or 503: the server refused without processing (also after a stop
  // or cancel ended the pause that followed it).
  bool refused = false;
};
// TimedFetch, with the status and the reason of a failure.
FetchResult TimedFetchWithStatus(WebSession& session, EventHost& host, const FetchRequest& request,
                                 Text* headerText = nullptr);

}  // namespace xl
