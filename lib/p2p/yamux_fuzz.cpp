// yamux: the frame decoder, and a session fed arbitrary bytes by its peer.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>

#include "lib/p2p/memstream.h"
#include "lib/p2p/yamux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vx::p2p;
  if (size >= yamux::kHeaderSize)
    (void)yamux::DecodeHeader(std::span<const uint8_t, yamux::kHeaderSize>(data, yamux::kHeaderSize));
  boost::asio::io_context io;
  std::string input(reinterpret_cast<const char*>(data), size);
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        MemStreamOptions mo;
        mo.capacity = 1 << 20;
        auto [a, b] = MakeStreamPair(ex, mo);
        yamux::Options opts;
        opts.max_streams = 8;
        auto session = std::make_shared<yamux::Session>(ex, a, opts, PeerId{});
        session->on_stream = [ex](std::shared_ptr<yamux::YamuxStream> s) {
          boost::asio::co_spawn(
              ex,
              [s]() -> boost::asio::awaitable<void> {
                char buf[64];
                auto n = co_await s->ReadSome(boost::asio::buffer(buf));
                if (n && *n > 0) co_await s->Write(boost::asio::buffer(buf, *n));
                s->Close();
              },
              boost::asio::detached);
        };
        session->Start();
        co_await b->Write(boost::asio::buffer(input));
        co_await b->CloseWrite();
        // Drain what the session answers until it closes.
        char buf[4096];
        while (true) {
          auto n = co_await b->ReadSome(boost::asio::buffer(buf));
          if (!n || *n == 0) break;
        }
        session->Close();
      },
      boost::asio::detached);
  io.run();
  return 0;
}
