#include "lib/p2p/protocols.h"

#include "lib/p2p/pb.h"

namespace vx::p2p {

Bytes EncodeIdentify(const IdentifyInfo& info) {
  PbWriter w;
  if (!info.public_key.empty()) w.Bytes(1, info.public_key);
  for (const auto& a : info.listen_addrs) w.Bytes(2, a);
  for (const auto& p : info.protocols) w.String(3, p);
  if (!info.observed_addr.empty()) w.Bytes(4, info.observed_addr);
  w.String(5, info.protocol_version);
  w.String(6, info.agent_version);
  return w.Take();
}

Result<IdentifyInfo> DecodeIdentify(const Bytes& msg) {
  IdentifyInfo info;
  PbReader r(msg);
  while (true) {
    auto more = r.Next();
    if (!more) return Fail(more.error().Wrap("identify"));
    if (!*more) break;
    if (r.wire_type() != 2) continue;
    switch (r.field()) {
      case 1: info.public_key = r.bytes_copy(); break;
      case 2: info.listen_addrs.push_back(r.bytes_copy()); break;
      case 3: info.protocols.push_back(r.string()); break;
      case 4: info.observed_addr = r.bytes_copy(); break;
      case 5: info.protocol_version = r.string(); break;
      case 6: info.agent_version = r.string(); break;
      default: break;
    }
  }
  return info;
}

Bytes EncodeStopStatus(int status) {
  PbWriter w;
  w.Varint(1, static_cast<uint64_t>(StopType::Status));
  w.Varint(4, static_cast<uint64_t>(status));
  return w.Take();
}

Result<StopMessage> DecodeStopMessage(const Bytes& msg) {
  StopMessage m;
  bool have_type = false;
  PbReader r(msg);
  while (true) {
    auto more = r.Next();
    if (!more) return Fail(more.error().Wrap("relay stop message"));
    if (!*more) break;
    if (r.field() == 1 && r.wire_type() == 0) {
      if (r.varint() > 1) return Fail("relay stop message: unknown type");
      m.type = static_cast<StopType>(r.varint());
      have_type = true;
    } else if (r.field() == 2 && r.wire_type() == 2) {
      PbReader peer(r.bytes());
      while (true) {
        auto pm = peer.Next();
        if (!pm) return Fail(pm.error().Wrap("relay stop message peer"));
        if (!*pm) break;
        if (peer.field() == 1 && peer.wire_type() == 2) {
          auto id = PeerId::FromBytes(peer.bytes_copy());
          if (!id) return Fail(id.error().Wrap("relay stop message"));
          m.peer = *id;
        }
      }
    } else if (r.field() == 3 && r.wire_type() == 2) {
      PbReader limit(r.bytes());
      while (true) {
        auto lm = limit.Next();
        if (!lm) return Fail(lm.error().Wrap("relay stop message limit"));
        if (!*lm) break;
        if (limit.field() == 1 && limit.wire_type() == 0) m.limit_duration = limit.varint();
        if (limit.field() == 2 && limit.wire_type() == 0) m.limit_data = limit.varint();
      }
    } else if (r.field() == 4 && r.wire_type() == 0) {
      m.status = static_cast<int>(r.varint());
    }
  }
  if (!have_type) return Fail("relay stop message: missing type");
  return m;
}

Bytes EncodeHopReserve() {
  PbWriter w;
  w.Varint(1, 0);  // RESERVE
  return w.Take();
}

Result<int> DecodeHopStatus(const Bytes& msg) {
  PbReader r(msg);
  int status = -1;
  while (true) {
    auto more = r.Next();
    if (!more) return Fail(more.error().Wrap("relay hop message"));
    if (!*more) break;
    if (r.field() == 5 && r.wire_type() == 0) status = static_cast<int>(r.varint());
  }
  if (status < 0) return Fail("relay hop message: missing status");
  return status;
}

}  // namespace vx::p2p
