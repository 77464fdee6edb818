#include "lib/p2p/stream_io.h"

#include "lib/p2p/varint.h"

namespace vx::p2p {

asio::awaitable<Status> ReadExact(Stream& s, asio::mutable_buffer buf) {
  auto* p = static_cast<uint8_t*>(buf.data());
  size_t left = buf.size();
  while (left > 0) {
    auto n = co_await s.ReadSome(asio::buffer(p, left));
    if (!n) co_return Fail(n.error());
    if (*n == 0) co_return Fail("unexpected end of stream");
    p += *n;
    left -= *n;
  }
  co_return Ok();
}

asio::awaitable<Result<Bytes>> ReadLengthPrefixed(Stream& s, size_t max_len) {
  uint8_t hdr[kMaxVarintLen];
  size_t have = 0;
  uint64_t len = 0;
  while (true) {
    if (have == sizeof hdr) co_return Fail("invalid message length");
    auto st = co_await ReadExact(s, asio::buffer(hdr + have, 1));
    if (!st) co_return Fail(st.error());
    ++have;
    size_t used = 0;
    auto vs = DecodeUvarint(std::span<const uint8_t>(hdr, have), len, used);
    if (vs == VarintStatus::Ok) break;
    if (vs == VarintStatus::Invalid) co_return Fail("invalid message length");
  }
  if (len > max_len) co_return Fail("message of " + std::to_string(len) + " bytes exceeds the limit");
  Bytes out(len);
  if (len > 0) {
    auto st = co_await ReadExact(s, asio::buffer(out));
    if (!st) co_return Fail(st.error());
  }
  co_return out;
}

Bytes LengthPrefixed(const Bytes& msg) {
  Bytes out;
  AppendUvarint(out, msg.size());
  out.insert(out.end(), msg.begin(), msg.end());
  return out;
}

}  // namespace vx::p2p
