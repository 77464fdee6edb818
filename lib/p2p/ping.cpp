#include "lib/p2p/ping.h"

#include "lib/p2p/protocols.h"
#include "lib/p2p/stream_io.h"

namespace vx::p2p {

asio::awaitable<void> ServePing(std::shared_ptr<Stream> s) {
  uint8_t buf[kPingSize];
  while (true) {
    auto st = co_await ReadExact(*s, asio::buffer(buf));
    if (!st) break;
    st = co_await s->Write(asio::buffer(buf));
    if (!st) break;
  }
  s->Close();
}

}  // namespace vx::p2p
