#include "cmd/cli/command/pg/pg_wire.h"

#include <algorithm>

namespace vx::cmd::pg {
namespace {

constexpr uint32_t kProtocol3 = 196608;  // 3.0
constexpr uint32_t kSSLRequestCode = 80877103;
constexpr uint32_t kGSSENCRequestCode = 80877104;
constexpr uint32_t kCancelRequestCode = 80877102;

uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void PutBigEndian32(std::string& out, uint32_t v) {
  out += char(v >> 24);
  out += char(v >> 16);
  out += char(v >> 8);
  out += char(v);
}

StartupPacket Invalid(std::string reason) {
  StartupPacket p;
  p.kind = StartupKind::Invalid;
  p.invalid_reason = std::move(reason);
  return p;
}

}  // namespace

std::optional<std::string> StartupPacket::Param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return std::nullopt;
}

std::optional<uint32_t> StartupPacketLength(const unsigned char header[4]) {
  uint32_t n = BigEndian32(header);
  if (n < 8 || n > kMaxStartupPacket) return std::nullopt;
  return n;
}

StartupPacket ParseStartupPacket(std::string_view packet) {
  if (packet.size() < 8) return Invalid("invalid length of startup packet");
  const auto* b = reinterpret_cast<const unsigned char*>(packet.data());
  if (BigEndian32(b) != packet.size()) return Invalid("invalid length of startup packet");
  const uint32_t code = BigEndian32(b + 4);
  StartupPacket p;
  switch (code) {
    case kSSLRequestCode:
    case kGSSENCRequestCode:
      if (packet.size() != 8) return Invalid("invalid length of encryption request");
      p.kind = code == kSSLRequestCode ? StartupKind::SSLRequest : StartupKind::GSSENCRequest;
      return p;
    case kCancelRequestCode:
      if (packet.size() != 16) return Invalid("invalid length of cancel request");
      p.kind = StartupKind::Cancel;
      p.cancel = {BigEndian32(b + 8), BigEndian32(b + 12)};
      return p;
    case kProtocol3: break;
    default:
      return Invalid("unsupported frontend protocol " + std::to_string(code >> 16) + "." +
                     std::to_string(code & 0xffff) + ": the proxy speaks 3.0");
  }
  // Name/value pairs, each NUL-terminated, and one more NUL at the end.
  std::string_view rest = packet.substr(8);
  p.kind = StartupKind::Startup;
  for (;;) {
    size_t end = rest.find('\0');
    if (end == std::string_view::npos)
      return Invalid("invalid startup packet layout: expected terminator as last byte");
    if (end == 0) {
      if (rest.size() != 1) return Invalid("invalid startup packet layout: expected terminator as last byte");
      break;
    }
    std::string name(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    size_t vend = rest.find('\0');
    if (vend == std::string_view::npos)
      return Invalid("invalid startup packet layout: expected terminator as last byte");
    p.params.emplace_back(std::move(name), std::string(rest.substr(0, vend)));
    rest.remove_prefix(vend + 1);
  }
  return p;
}

std::string StartupMessage(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string body;
  PutBigEndian32(body, kProtocol3);
  for (const auto& [k, v] : params) {
    body += k;
    body += '\0';
    body += v;
    body += '\0';
  }
  body += '\0';
  std::string out;
  PutBigEndian32(out, uint32_t(body.size() + 4));
  return out + body;
}

std::string CancelRequestPacket(const BackendKey& key) {
  std::string out;
  PutBigEndian32(out, 16);
  PutBigEndian32(out, kCancelRequestCode);
  PutBigEndian32(out, key.pid);
  PutBigEndian32(out, key.secret);
  return out;
}

std::string ErrorResponse(std::string_view severity, std::string_view sqlstate, std::string_view message) {
  std::string body;
  for (auto [field, text] : {std::pair{'S', severity}, {'V', severity}, {'C', sqlstate}, {'M', message}}) {
    body += field;
    body += text;
    body += '\0';
  }
  body += '\0';
  std::string out = "E";
  PutBigEndian32(out, uint32_t(body.size() + 4));
  return out + body;
}

void StartupAnswerScanner::Feed(std::string_view bytes) {
  while (!done_ && !bytes.empty()) {
    if (skip_ > 0) {
      size_t n = size_t(std::min<uint64_t>(skip_, bytes.size()));
      skip_ -= n;
      bytes.remove_prefix(n);
      continue;
    }
    if (kind_ == 'K') {  // collecting the 8 bytes of BackendKeyData
      size_t n = std::min(8 - partial_.size(), bytes.size());
      partial_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (partial_.size() == 8) {
        const auto* b = reinterpret_cast<const unsigned char*>(partial_.data());
        key_ = BackendKey{BigEndian32(b), BigEndian32(b + 4)};
        partial_.clear();
        kind_ = 0;
      }
      continue;
    }
    size_t n = std::min(5 - partial_.size(), bytes.size());
    partial_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (partial_.size() < 5) continue;
    const char kind = partial_[0];
    const uint32_t len = BigEndian32(reinterpret_cast<const unsigned char*>(partial_.data()) + 1);
    partial_.clear();
    if (len < 4 || kind == 'Z' || kind == 'E') {
      done_ = true;
      break;
    }
    if (kind == 'K' && len == 12) {
      kind_ = 'K';
      continue;
    }
    skip_ = len - 4;
  }
}

}  // namespace vx::cmd::pg
