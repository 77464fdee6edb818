// Peer-ID decoders (multihash bytes, base58 and CID text) and key unmarshalling.
#include <cstdint>
#include <cstdlib>

#include "lib/p2p/peer_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vx::p2p::PeerId;
  vx::p2p::Bytes b(data, data + size);
  if (auto id = PeerId::FromBytes(b)) {
    auto text = PeerId::Parse(id->ToString());
    auto cid = PeerId::Parse(id->ToCid());
    if (!text || !cid || *text != *id || *cid != *id) abort();
    (void)id->ExtractPublicKey();
  }
  (void)PeerId::Parse(std::string(reinterpret_cast<const char*>(data), size));
  (void)vx::p2p::PublicKey::Unmarshal(b);
  return 0;
}
