#include "web/page_fetcher.hpp"

#include "web/exchange.hpp"
#include "web/session_impl.hpp"

namespace xl {

bool PageFetcher(WebSession& session, MemoryBlock* block) {
  if (!block) return false;
  const std::int64_t was = block->Position();
  block->SeekToStart();
  if (block->ReadTextValue() != kRequestMarker) {
    block->Seek(was);
    return false;
  }
  Text fields[7];
  for (Text& field : fields) field = block->ReadTextValue();
  const HttpRequest r{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
  block->Truncate(0);
  block->SeekToStart();

  Exchange exchange(session.impl(), r);
  for (bool more = exchange.Start(); more;) {
    more = exchange.HopEnded(curl_easy_perform(exchange.Easy()));
  }
  if (exchange.outcome() == Exchange::Outcome::kRefused) return false;
  block->WriteTextValue(kReplyMarker);
  block->WriteTextValue(exchange.HeaderText());
  block->WriteBytesValue(exchange.Body());
  return true;
}

BlockReply ReadReplyBlock(MemoryBlock& block) {
  BlockReply reply;
  block.SeekToStart();
  reply.status = block.ReadTextValue();
  reply.header = block.ReadTextValue();
  reply.body = block.ReadBytesValue();
  return reply;
}

}  // namespace xl
