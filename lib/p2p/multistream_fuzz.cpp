// The multistream-select listener reading whatever a peer sends.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>

#include "lib/p2p/memstream.h"
#include "lib/p2p/multistream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vx::p2p;
  boost::asio::io_context io;
  std::string input(reinterpret_cast<const char*>(data), size);
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        auto [a, b] = MakeStreamPair(ex);
        co_await a->Write(boost::asio::buffer(input));
        co_await a->CloseWrite();
        (void)co_await SelectAsListener(*b, [](const std::string& p) { return p == "/a/1.0.0"; });
      },
      boost::asio::detached);
  io.run();
  return 0;
}
