#include "lib/p2p/protocols.h"

#include "lib/p2p/libp2p.pb.h"

namespace vx::p2p {

namespace {
Bytes Serialize(const google::protobuf::MessageLite& m) {
  Bytes out(m.ByteSizeLong());
  m.SerializeToArray(out.data(), static_cast<int>(out.size()));
  return out;
}
Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }
}  // namespace

Bytes EncodeIdentify(const IdentifyInfo& info) {
  pb::Identify m;
  if (!info.public_key.empty()) m.set_public_key(ToString(info.public_key));
  for (const auto& a : info.listen_addrs) m.add_listen_addrs(ToString(a));
  for (const auto& p : info.protocols) m.add_protocols(p);
  if (!info.observed_addr.empty()) m.set_observed_addr(ToString(info.observed_addr));
  m.set_protocol_version(info.protocol_version);
  m.set_agent_version(info.agent_version);
  return Serialize(m);
}

Result<IdentifyInfo> DecodeIdentify(const Bytes& msg) {
  pb::Identify m;
  if (!m.ParseFromArray(msg.data(), static_cast<int>(msg.size()))) return Fail("identify: malformed message");
  IdentifyInfo info;
  info.public_key = ToBytes(m.public_key());
  for (const auto& a : m.listen_addrs()) info.listen_addrs.push_back(ToBytes(a));
  info.protocols.assign(m.protocols().begin(), m.protocols().end());
  info.observed_addr = ToBytes(m.observed_addr());
  info.protocol_version = m.protocol_version();
  info.agent_version = m.agent_version();
  return info;
}

Bytes EncodeStopStatus(int status) {
  pb::StopMessage m;
  m.set_type(static_cast<uint64_t>(StopType::Status));
  m.set_status(static_cast<uint64_t>(status));
  return Serialize(m);
}

Result<StopMessage> DecodeStopMessage(const Bytes& msg) {
  pb::StopMessage m;
  if (!m.ParseFromArray(msg.data(), static_cast<int>(msg.size()))) return Fail("relay stop message: malformed message");
  if (!m.has_type()) return Fail("relay stop message: missing type");
  if (m.type() > 1) return Fail("relay stop message: unknown type");
  StopMessage out;
  out.type = static_cast<StopType>(m.type());
  if (m.has_peer() && m.peer().has_id()) {
    auto id = PeerId::FromBytes(ToBytes(m.peer().id()));
    if (!id) return Fail(id.error().Wrap("relay stop message"));
    out.peer = *id;
  }
  out.limit_duration = m.limit().duration();
  out.limit_data = m.limit().data();
  out.status = static_cast<int>(m.status());
  return out;
}

Bytes EncodeHopReserve() {
  pb::HopMessage m;
  m.set_type(0);  // RESERVE
  return Serialize(m);
}

Result<int> DecodeHopStatus(const Bytes& msg) {
  pb::HopMessage m;
  if (!m.ParseFromArray(msg.data(), static_cast<int>(msg.size()))) return Fail("relay hop message: malformed message");
  if (!m.has_status()) return Fail("relay hop message: missing status");
  return static_cast<int>(m.status());
}

}  // namespace vx::p2p
