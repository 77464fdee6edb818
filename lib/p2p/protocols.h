// Messages of the built-in protocols: identify, ping, circuit relay v2 stop.
#pragma once

#include <string>
#include <vector>

#include "lib/p2p/crypto.h"
#include "lib/p2p/multiaddr.h"
#include "lib/p2p/peer_id.h"

namespace vx::p2p {

inline constexpr const char* kIdentifyProtocol = "/ipfs/id/1.0.0";
inline constexpr const char* kIdentifyPushProtocol = "/ipfs/id/push/1.0.0";
inline constexpr const char* kPingProtocol = "/ipfs/ping/1.0.0";
inline constexpr const char* kRelayStopProtocol = "/libp2p/circuit/relay/0.2.0/stop";
inline constexpr const char* kRelayHopProtocol = "/libp2p/circuit/relay/0.2.0/hop";
inline constexpr size_t kPingSize = 32;
inline constexpr size_t kMaxIdentifySize = 64 * 1024;
inline constexpr size_t kMaxRelayMessage = 4096;

struct IdentifyInfo {
  std::string protocol_version;
  std::string agent_version;
  Bytes public_key;
  std::vector<Bytes> listen_addrs;
  Bytes observed_addr;
  std::vector<std::string> protocols;
};
Bytes EncodeIdentify(const IdentifyInfo& info);
Result<IdentifyInfo> DecodeIdentify(const Bytes& msg);

enum class StopType { Connect = 0, Status = 1 };
enum RelayStatus : int {
  kRelayOk = 100,
  kRelayPermissionDenied = 202,
  kRelayConnectionFailed = 203,
  kRelayMalformed = 400,
  kRelayUnexpected = 401
};

struct StopMessage {
  StopType type = StopType::Connect;
  PeerId peer;  // the initiator, for CONNECT
  uint64_t limit_duration = 0;
  uint64_t limit_data = 0;
  int status = 0;
};
Bytes EncodeStopStatus(int status);
Result<StopMessage> DecodeStopMessage(const Bytes& msg);

// A hop RESERVE request (used by tests that need a relay slot).
Bytes EncodeHopReserve();
// The status of a HopMessage answer.
Result<int> DecodeHopStatus(const Bytes& msg);

}  // namespace vx::p2p
