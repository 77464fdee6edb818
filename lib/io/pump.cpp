#include "lib/io/pump.h"

#include <memory>

namespace vx::io {

asio::awaitable<Result<uint64_t>> Pump(ByteStream& from, ByteStream& to, PumpOptions opts) {
  const size_t small = opts.idle_size && opts.idle_size < opts.buffer_size ? opts.idle_size : 0;
  auto small_buf = std::make_unique_for_overwrite<char[]>(small ? small : 1);
  std::unique_ptr<char[]> large;
  if (!small) large = std::make_unique_for_overwrite<char[]>(opts.buffer_size);
  uint64_t total = 0;
  for (;;) {
    auto buf = large ? asio::buffer(large.get(), opts.buffer_size) : asio::buffer(small_buf.get(), small);
    auto n = co_await from.ReadSome(buf);
    if (!n) co_return Fail(n.error());
    if (*n == 0) break;
    if (auto w = co_await to.Write(asio::buffer(buf.data(), *n)); !w) co_return Fail(w.error());
    total += *n;
    if (opts.copied) opts.copied(*n);
    if (small && !large && *n == small) large = std::make_unique_for_overwrite<char[]>(opts.buffer_size);
    else if (small && large && *n < small) large.reset();
  }
  if (opts.half_close) {
    if (auto st = co_await to.CloseWrite(); !st) co_return Fail(st.error());
  }
  co_return total;
}

}  // namespace vx::io
