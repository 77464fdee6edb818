// Helpers over p2p::Stream: exact reads and varint-length-prefixed messages.
#pragma once

#include <string>

#include "lib/p2p/stream.h"

namespace vx::p2p {

// Reads exactly buf.size() bytes; an early end of stream is an error.
asio::awaitable<Status> ReadExact(Stream& s, asio::mutable_buffer buf);

// Reads a varint length and that many bytes, refusing messages above max_len.
// Reads byte by byte up to the payload so nothing past the message is consumed.
asio::awaitable<Result<Bytes>> ReadLengthPrefixed(Stream& s, size_t max_len);

// The varint length of msg followed by msg.
Bytes LengthPrefixed(const Bytes& msg);

}  // namespace vx::p2p
