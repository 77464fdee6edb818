// Multiaddr parsers: binary and text forms must never crash, and what parses
// must round-trip.
#include <cstdint>
#include <cstdlib>

#include "lib/p2p/multiaddr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vx::p2p::Multiaddr;
  vx::p2p::Bytes b(data, data + size);
  if (auto m = Multiaddr::FromBytes(b)) {
    auto again = Multiaddr::FromBytes(m->ToBytes());
    if (!again || !(*again == *m)) abort();
    (void)Multiaddr::Parse(m->ToString());
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto m = Multiaddr::Parse(text)) {
    auto again = Multiaddr::Parse(m->ToString());
    if (!again || again->ToString() != m->ToString()) abort();
  }
  return 0;
}
