// yamux frame headers: version, type, flags, stream ID, length (12 bytes, big endian).
#pragma once

#include <cstdint>
#include <span>

#include "lib/base/error.h"

namespace vx::p2p::yamux {

inline constexpr size_t kHeaderSize = 12;
enum class Type : uint8_t { Data = 0, WindowUpdate = 1, Ping = 2, GoAway = 3 };
enum Flag : uint16_t { kSyn = 1, kAck = 2, kFin = 4, kRst = 8 };
enum GoAwayCode : uint32_t { kNormal = 0, kProtocolError = 1, kInternalError = 2 };
inline constexpr uint32_t kInitialWindow = 256 * 1024;

struct Header {
  Type type = Type::Data;
  uint16_t flags = 0;
  uint32_t stream_id = 0;
  uint32_t length = 0;
};

void EncodeHeader(const Header& h, uint8_t out[kHeaderSize]);
// Fails on an unknown version or type.
Result<Header> DecodeHeader(std::span<const uint8_t, kHeaderSize> in);

}  // namespace vx::p2p::yamux
