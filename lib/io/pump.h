// The one copy loop: moves bytes from one stream to another until the source
// ends or either side fails. Each chunk is written whole before the next
// read, so a slow writer slows the reader (back-pressure) and at most one
// buffer of data is in flight per direction.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>

#include "lib/base/error.h"
#include "lib/io/byte_stream.h"

namespace vx::io {

struct PumpOptions {
  // The pump's own buffer, allocated once for the whole copy.
  size_t buffer_size = 32 * 1024;
  // At the source's end, half-close the destination (CloseWrite) so that its
  // peer sees the end too; otherwise the caller decides what ends.
  bool half_close = false;
  // Told the size of each chunk once it is written (byte counters).
  std::function<void(size_t)> copied{};
  // When set, reads go into a buffer of this size until one fills it; the
  // pump then reads into buffer_size (allocated then) until a read comes
  // back shorter than idle_size, and lets it go again. A copy that idles or
  // carries short messages then holds idle_size, not buffer_size.
  size_t idle_size = 0;
};

// The number of bytes copied, or the first read or write failure (the
// error as the stream reported it; the caller adds which direction failed).
asio::awaitable<Result<uint64_t>> Pump(ByteStream& from, ByteStream& to, PumpOptions opts = {});

}  // namespace vx::io
