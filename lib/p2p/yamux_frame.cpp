#include "lib/p2p/yamux_frame.h"

namespace vx::p2p::yamux {

void EncodeHeader(const Header& h, uint8_t out[kHeaderSize]) {
  out[0] = 0;
  out[1] = static_cast<uint8_t>(h.type);
  out[2] = static_cast<uint8_t>(h.flags >> 8);
  out[3] = static_cast<uint8_t>(h.flags);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(h.stream_id >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(h.length >> (24 - 8 * i));
}

Result<Header> DecodeHeader(std::span<const uint8_t, kHeaderSize> in) {
  if (in[0] != 0) return Fail("yamux: unsupported version " + std::to_string(in[0]));
  if (in[1] > static_cast<uint8_t>(Type::GoAway)) return Fail("yamux: unknown frame type " + std::to_string(in[1]));
  Header h;
  h.type = static_cast<Type>(in[1]);
  h.flags = static_cast<uint16_t>((in[2] << 8) | in[3]);
  h.stream_id = (uint32_t{in[4]} << 24) | (uint32_t{in[5]} << 16) | (uint32_t{in[6]} << 8) | in[7];
  h.length = (uint32_t{in[8]} << 24) | (uint32_t{in[9]} << 16) | (uint32_t{in[10]} << 8) | in[11];
  return h;
}

}  // namespace vx::p2p::yamux
