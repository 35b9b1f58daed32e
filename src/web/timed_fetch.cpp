#include "web/timed_fetch.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "web/page_fetcher.hpp"
#include "web/session_impl.hpp"

namespace xl {

namespace {

// How long the waiting thread blocks before it pumps the host's events.
constexpr std::chrono::milliseconds kPumpSlice{10};
constexpr std::chrono::seconds kDefaultTimeout{10};

// Everything the caller and its worker share. The worker holds its own
// reference, so an abandoned worker keeps the block alive until it ends.
struct Exchange {
  MemoryBlock block;
  std::atomic<bool> cancel{false};
  std::mutex mutex;   // guards block
  WakeWord finished;  // posted once the worker is done with the block
};

}  // namespace

Bytes TimedFetch(WebSession& session, EventHost& host, const FetchRequest& request,
                 Text* headerText) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + (request.timeout > std::chrono::seconds::zero()
                                     ? std::chrono::steady_clock::duration(request.timeout)
                                     : std::chrono::steady_clock::duration(kDefaultTimeout));

  auto exchange = std::make_shared<Exchange>();
  MemoryBlock& block = exchange->block;
  block.WriteTextValue(kRequestMarker);
  for (const Text* field : {&request.address, &request.verb, &request.proxy, &request.userName,
                            &request.password, &request.headers, &request.body}) {
    block.WriteTextValue(*field);
  }

  // The worker holds its own reference to the exchange, so a worker
  // abandoned by a time-out writes into a block nobody reads any more.
  const bool started = session.impl().RunOnWorker({
      .work =
          [&session, exchange] {
            PageFetcher(session, &exchange->block, &exchange->cancel, &exchange->mutex);
          },
      // Once the worker counts as free again, so the next call finds it.
      .announce = [exchange] { exchange->finished.Post(); },
  });
  if (!started) {
    if (headerText) headerText->clear();
    return {};
  }

  // The deadline counts from the start of the call; events pumped in between
  // never extend it. The worker's notification ends a wait at once.
  bool done = false;
  for (;;) {
    const auto wakeUp = std::min(deadline, std::chrono::steady_clock::now() + kPumpSlice);
    done = exchange->finished.WaitUntil(wakeUp);
    host.ProcessEvents();
    if (done || std::chrono::steady_clock::now() >= deadline) break;
  }

  BlockReply reply;
  {
    std::lock_guard lock(exchange->mutex);
    if (!exchange->finished.Posted()) exchange->cancel = true;  // it ends by itself, unheard
    reply = ReadReplyBlock(block);
  }
  const bool ok = done && reply.status == kReplyMarker;
  if (headerText) {
    // After a time-out the block may still hold the unread request: only a
    // complete reply has a header text to hand back.
    *headerText = reply.status == kReplyMarker ? reply.header : Text();
  }
  return ok ? std::move(reply.body) : Bytes();
}

}  // namespace xl
