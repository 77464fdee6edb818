// An in-memory pair of connected byte streams for tests: what one end writes
// the other reads, with a bounded buffer per direction (writers wait when full).
#pragma once

#include <memory>
#include <utility>

#include "lib/io/byte_stream.h"

namespace vx::io {

std::pair<std::shared_ptr<ByteStream>, std::shared_ptr<ByteStream>> MakeMemoryPair(asio::any_io_executor ex,
                                                                                   size_t capacity = 256 * 1024);

}  // namespace vx::io
