// An in-memory pair of connected streams for tests: what one end writes the
// other reads, with a bounded buffer per direction (writers wait when full).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "lib/p2p/stream.h"

namespace vx::p2p {

struct MemStreamOptions {
  std::string protocol = "/test/1.0.0";
  PeerId first_remote;   // RemotePeer() of the first stream
  PeerId second_remote;  // RemotePeer() of the second stream
  size_t capacity = 256 * 1024;
};

std::pair<std::shared_ptr<Stream>, std::shared_ptr<Stream>> MakeStreamPair(asio::any_io_executor ex,
                                                                           MemStreamOptions opts = {});

}  // namespace vx::p2p
