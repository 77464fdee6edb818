#include "lib/io/pump.h"

#include <memory>

namespace vx::io {

asio::awaitable<Result<uint64_t>> Pump(ByteStream& from, ByteStream& to, PumpOptions opts) {
  auto buf = std::make_unique_for_overwrite<char[]>(opts.buffer_size);
  uint64_t total = 0;
  for (;;) {
    auto n = co_await from.ReadSome(asio::buffer(buf.get(), opts.buffer_size));
    if (!n) co_return Fail(n.error());
    if (*n == 0) break;
    if (auto w = co_await to.Write(asio::buffer(buf.get(), *n)); !w) co_return Fail(w.error());
    total += *n;
    if (opts.copied) opts.copied(*n);
  }
  if (opts.half_close) {
    if (auto st = co_await to.CloseWrite(); !st) co_return Fail(st.error());
  }
  co_return total;
}

}  // namespace vx::io
