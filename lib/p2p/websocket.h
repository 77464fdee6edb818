// The client side of a WebSocket (RFC 6455) as a byte stream, the way
// libp2p runs over it: every write is one binary message, every message
// read is passed on as bytes; pings are answered, a close ends the stream.
#pragma once

#include <string>

#include "lib/p2p/stream.h"

namespace vx::p2p {

// Upgrades raw (TCP, or TLS for wss) with `GET path` for host ("host:port"
// as the Host header carries it); the WebSocket stream on success.
asio::awaitable<Result<std::shared_ptr<Stream>>> WebSocketClient(std::shared_ptr<Stream> raw, const std::string& host,
                                                                 const std::string& path);

// The frame header of a client frame (FIN, opcode, mask bit and key,
// payload length); exposed for tests and fuzzing.
std::string WebSocketFrameHeader(int opcode, uint64_t len, const uint8_t mask[4]);

// What a server frame's header says; consumed: header bytes, 0 when more
// bytes are needed; an error for a frame no peer may send.
struct WebSocketFrame {
  bool fin = false;
  int opcode = 0;
  uint64_t len = 0;
  bool masked = false;
  uint8_t mask[4] = {};
  size_t consumed = 0;
};
Result<WebSocketFrame> ParseWebSocketFrameHeader(const uint8_t* data, size_t n);

}  // namespace vx::p2p
