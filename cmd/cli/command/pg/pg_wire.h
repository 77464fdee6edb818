// The start of a Postgres session as the local proxy sees it: the packets a
// client sends before its first query (TLS and GSS encryption requests,
// cancel requests, the startup message), the startup message sent on to the
// relay, ErrorResponse, and the backend key that the relay's answer carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::cmd::pg {

// The largest startup-phase packet a server accepts.
inline constexpr uint32_t kMaxStartupPacket = 10000;

enum class StartupKind { SSLRequest, GSSENCRequest, Cancel, Startup, Invalid };

// The process id and secret key of a session, as BackendKeyData gives them
// and CancelRequest quotes them.
struct BackendKey {
  uint32_t pid = 0;
  uint32_t secret = 0;
  bool operator<(const BackendKey& o) const { return std::pair(pid, secret) < std::pair(o.pid, o.secret); }
  bool operator==(const BackendKey& o) const { return pid == o.pid && secret == o.secret; }
};

struct StartupPacket {
  StartupKind kind = StartupKind::Invalid;
  std::vector<std::pair<std::string, std::string>> params;  // Startup, in the client's order
  BackendKey cancel;                                        // Cancel
  std::string invalid_reason;                               // Invalid
  std::optional<std::string> Param(std::string_view name) const;
};

// The length that the first four bytes announce, or nullopt when it is out
// of range (below 8 or above kMaxStartupPacket).
std::optional<uint32_t> StartupPacketLength(const unsigned char header[4]);

// One whole packet, its four length bytes included.
StartupPacket ParseStartupPacket(std::string_view packet);

// A protocol 3.0 startup message with these parameters.
std::string StartupMessage(const std::vector<std::pair<std::string, std::string>>& params);
// A CancelRequest for the key.
std::string CancelRequestPacket(const BackendKey& key);
// An ErrorResponse: severity, SQLSTATE and message.
std::string ErrorResponse(std::string_view severity, std::string_view sqlstate, std::string_view message);

// Reads the server's messages up to the first ReadyForQuery or ErrorResponse
// and keeps the BackendKeyData it saw; the bytes themselves pass on unchanged.
class StartupAnswerScanner {
 public:
  void Feed(std::string_view bytes);
  // ReadyForQuery or ErrorResponse seen, or the framing broke: nothing more to look for.
  bool Done() const { return done_; }
  const std::optional<BackendKey>& Key() const { return key_; }

 private:
  bool done_ = false;
  std::optional<BackendKey> key_;
  std::string partial_;  // a message header or a BackendKeyData body split across reads
  uint64_t skip_ = 0;    // bytes of the current message still to pass
  char kind_ = 0;
};

}  // namespace vx::cmd::pg
