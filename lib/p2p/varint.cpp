#include "lib/p2p/varint.h"

namespace vx::p2p {

void AppendUvarint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

size_t UvarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

VarintStatus DecodeUvarint(std::span<const uint8_t> data, uint64_t& value, size_t& len) {
  uint64_t v = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i >= kMaxVarintLen) return VarintStatus::Invalid;
    uint8_t b = data[i];
    v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) {
      // A trailing zero byte means a longer encoding than needed.
      if (b == 0 && i > 0) return VarintStatus::Invalid;
      value = v;
      len = i + 1;
      return VarintStatus::Ok;
    }
  }
  return data.size() >= kMaxVarintLen ? VarintStatus::Invalid : VarintStatus::Incomplete;
}

Result<uint64_t> ReadUvarint(std::span<const uint8_t>& data) {
  uint64_t v = 0;
  size_t n = 0;
  switch (DecodeUvarint(data, v, n)) {
    case VarintStatus::Ok: data = data.subspan(n); return v;
    case VarintStatus::Incomplete: return Fail("truncated varint");
    case VarintStatus::Invalid: break;
  }
  return Fail("invalid varint");
}

}  // namespace vx::p2p
