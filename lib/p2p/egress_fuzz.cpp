// What outside peers send below the libp2p upgrade: a proxy's answer to
// CONNECT (first byte even) or, after a valid upgrade, a WebSocket server's
// frames (first byte odd).
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <openssl/sha.h>

#include "lib/base/base64.h"
#include "lib/p2p/buffered_stream.h"
#include "lib/p2p/http_proxy.h"
#include "lib/p2p/memstream.h"
#include "lib/p2p/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vx::p2p;
  if (size == 0) return 0;
  const bool websocket = data[0] & 1;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        auto [us, peer] = MakeStreamPair(ex);
        boost::asio::co_spawn(
            ex,
            [&, p = peer]() -> boost::asio::awaitable<void> {
              std::string rest;
              auto head = co_await ReadHttpHead(*p, 8192, &rest);
              if (websocket && head) {
                std::string key = HeadHeader(*head, "Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
                unsigned char d[SHA_DIGEST_LENGTH];
                SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), d);
                std::string answer =
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " +
                    vx::Base64Encode(std::string_view(reinterpret_cast<char*>(d), sizeof d)) + "\r\n\r\n";
                co_await p->Write(boost::asio::buffer(answer));
              }
              co_await p->Write(boost::asio::buffer(input));
              co_await p->CloseWrite();
              char sink[4096];
              while (true) {
                auto n = co_await p->ReadSome(boost::asio::buffer(sink));
                if (!n || *n == 0) break;
              }
            },
            boost::asio::detached);
        vx::Result<std::shared_ptr<Stream>> s = vx::Fail("unset");
        if (websocket) {
          s = co_await WebSocketClient(us, "h:80", "/");
        } else {
          HttpProxy proxy{"http", "proxy", 3128, "u", "p"};
          s = co_await ProxyConnect(us, proxy, "relay:4001");
        }
        if (!s) co_return;
        char buf[4096];
        while (true) {
          auto n = co_await (*s)->ReadSome(boost::asio::buffer(buf));
          if (!n || *n == 0) break;
        }
        (*s)->Close();
      },
      boost::asio::detached);
  io.run();
  return 0;
}
