#include "lib/p2p/multiaddr.h"

#include <arpa/inet.h>

#include <charconv>

#include "lib/p2p/multibase.h"
#include "lib/p2p/peer_id.h"
#include "lib/p2p/varint.h"

namespace vx::p2p {
namespace {

enum class Kind { None, Ip4, Ip6, Port, Text, PeerIdValue, Multibase };

struct Proto {
  const char* name;
  int code;
  Kind kind;
};

// Protocols we can read and print; dialling supports fewer (see the transport).
constexpr Proto kProtos[] = {
    {"ip4", 4, Kind::Ip4},
    {"tcp", 6, Kind::Port},
    {"udp", 273, Kind::Port},
    {"dccp", 33, Kind::Port},
    {"ip6", 41, Kind::Ip6},
    {"ip6zone", 42, Kind::Text},
    {"dns", 53, Kind::Text},
    {"dns4", 54, Kind::Text},
    {"dns6", 55, Kind::Text},
    {"dnsaddr", 56, Kind::Text},
    {"sctp", 132, Kind::Port},
    {"p2p", 421, Kind::PeerIdValue},
    {"ipfs", 421, Kind::PeerIdValue},
    {"p2p-circuit", 290, Kind::None},
    {"tls", 448, Kind::None},
    {"sni", 449, Kind::Text},
    {"noise", 454, Kind::None},
    {"quic", 460, Kind::None},
    {"quic-v1", 461, Kind::None},
    {"webtransport", 465, Kind::None},
    {"certhash", 466, Kind::Multibase},
    {"http", 480, Kind::None},
    {"https", 443, Kind::None},
    {"ws", 477, Kind::None},
    {"wss", 478, Kind::None},
    {"webrtc-direct", 280, Kind::None},
    {"webrtc", 281, Kind::None},
};

const Proto* ByName(std::string_view name) {
  for (const auto& p : kProtos)
    if (name == p.name) return &p;
  return nullptr;
}

const Proto* ByCode(uint64_t code) {
  for (const auto& p : kProtos)
    if (static_cast<uint64_t>(p.code) == code) return &p;  // first entry: "p2p" before "ipfs"
  return nullptr;
}

Result<Bytes> ValueToBytes(const Proto& p, const std::string& text) {
  switch (p.kind) {
    case Kind::None: return Bytes{};
    case Kind::Ip4: {
      in_addr a{};
      if (inet_pton(AF_INET, text.c_str(), &a) != 1) return Fail("invalid ip4 address \"" + text + "\"");
      auto* b = reinterpret_cast<const uint8_t*>(&a);
      return Bytes(b, b + 4);
    }
    case Kind::Ip6: {
      in6_addr a{};
      if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return Fail("invalid ip6 address \"" + text + "\"");
      auto* b = reinterpret_cast<const uint8_t*>(&a);
      return Bytes(b, b + 16);
    }
    case Kind::Port: {
      unsigned v = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > 65535)
        return Fail(std::string("invalid ") + p.name + " port \"" + text + "\"");
      return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    }
    case Kind::Text:
      if (text.empty()) return Fail(std::string("empty ") + p.name + " value");
      return Bytes(text.begin(), text.end());
    case Kind::PeerIdValue: {
      auto id = PeerId::Parse(text);
      if (!id) return Fail(id.error());
      return id->bytes();
    }
    case Kind::Multibase: {
      auto b = MultibaseDecode(text);
      if (!b) return Fail(b.error().Wrap(std::string("invalid ") + p.name + " value"));
      return b;
    }
  }
  return Fail("unreachable");
}

Result<std::string> ValueToText(const Proto& p, const Bytes& raw) {
  switch (p.kind) {
    case Kind::None: return std::string();
    case Kind::Ip4: {
      if (raw.size() != 4) return Fail("invalid ip4 address length");
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, raw.data(), buf, sizeof buf);
      return std::string(buf);
    }
    case Kind::Ip6: {
      if (raw.size() != 16) return Fail("invalid ip6 address length");
      char buf[INET6_ADDRSTRLEN];
      inet_ntop(AF_INET6, raw.data(), buf, sizeof buf);
      return std::string(buf);
    }
    case Kind::Port:
      if (raw.size() != 2) return Fail(std::string("invalid ") + p.name + " port length");
      return std::to_string((raw[0] << 8) | raw[1]);
    case Kind::Text: {
      if (raw.empty()) return Fail(std::string("empty ") + p.name + " value");
      std::string s(raw.begin(), raw.end());
      if (s.find('/') != std::string::npos || s.find('\0') != std::string::npos)
        return Fail(std::string("invalid ") + p.name + " value");
      return s;
    }
    case Kind::PeerIdValue: {
      auto id = PeerId::FromBytes(raw);
      if (!id) return Fail(id.error());
      return id->ToString();
    }
    case Kind::Multibase:
      // base64url without padding, as other stacks print certificate hashes
      return "u" + Base64URLEncode(raw);
  }
  return Fail("unreachable");
}

size_t FixedSize(Kind k) {
  switch (k) {
    case Kind::None: return 0;
    case Kind::Ip4: return 4;
    case Kind::Ip6: return 16;
    case Kind::Port: return 2;
    default: return SIZE_MAX;  // length-prefixed
  }
}

}  // namespace

Result<Multiaddr> Multiaddr::Parse(const std::string& text) {
  if (text.empty() || text[0] != '/') return Fail("invalid multiaddr \"" + text + "\": must begin with /");
  std::vector<std::string> parts;
  size_t pos = 1;
  while (pos <= text.size()) {
    size_t next = text.find('/', pos);
    if (next == std::string::npos) next = text.size();
    parts.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // trailing slash
  if (parts.empty()) return Fail("invalid multiaddr \"" + text + "\": empty");
  Multiaddr ma;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Proto* p = ByName(parts[i]);
    if (!p) return Fail("invalid multiaddr \"" + text + "\": unknown protocol \"" + parts[i] + "\"");
    Component c;
    c.protocol = p->kind == Kind::PeerIdValue ? "p2p" : p->name;
    c.code = p->code;
    if (p->kind != Kind::None) {
      if (++i >= parts.size())
        return Fail("invalid multiaddr \"" + text + "\": protocol " + p->name + " needs a value");
      auto raw = ValueToBytes(*p, parts[i]);
      if (!raw) return Fail(raw.error().Wrap("invalid multiaddr \"" + text + "\""));
      c.raw = std::move(*raw);
      auto canon = ValueToText(*p, c.raw);
      if (!canon) return Fail(canon.error().Wrap("invalid multiaddr \"" + text + "\""));
      c.value = std::move(*canon);
    }
    ma.parts_.push_back(std::move(c));
  }
  return ma;
}

Result<Multiaddr> Multiaddr::FromBytes(const Bytes& b) {
  std::span<const uint8_t> rest(b);
  if (rest.empty()) return Fail("invalid multiaddr: empty");
  Multiaddr ma;
  while (!rest.empty()) {
    auto code = ReadUvarint(rest);
    if (!code) return Fail(code.error().Wrap("invalid multiaddr"));
    const Proto* p = ByCode(*code);
    if (!p) return Fail("invalid multiaddr: unknown protocol code " + std::to_string(*code));
    size_t size = FixedSize(p->kind);
    if (size == SIZE_MAX) {
      auto len = ReadUvarint(rest);
      if (!len) return Fail(len.error().Wrap("invalid multiaddr"));
      size = *len;
    }
    if (size > rest.size()) return Fail(std::string("invalid multiaddr: truncated ") + p->name + " value");
    Component c;
    c.protocol = p->name;
    c.code = p->code;
    c.raw.assign(rest.begin(), rest.begin() + size);
    rest = rest.subspan(size);
    if (p->kind != Kind::None) {
      auto text = ValueToText(*p, c.raw);
      if (!text) return Fail(text.error().Wrap("invalid multiaddr"));
      c.value = std::move(*text);
    }
    ma.parts_.push_back(std::move(c));
  }
  return ma;
}

std::string Multiaddr::ToString() const {
  std::string out;
  for (const auto& c : parts_) {
    out += "/" + c.protocol;
    if (!c.value.empty()) out += "/" + c.value;
  }
  return out;
}

Bytes Multiaddr::ToBytes() const {
  Bytes out;
  for (const auto& c : parts_) {
    AppendUvarint(out, static_cast<uint64_t>(c.code));
    const Proto* p = ByCode(static_cast<uint64_t>(c.code));
    if (p && FixedSize(p->kind) == SIZE_MAX) AppendUvarint(out, c.raw.size());
    out.insert(out.end(), c.raw.begin(), c.raw.end());
  }
  return out;
}

Multiaddr Multiaddr::Encapsulate(const Multiaddr& o) const {
  Multiaddr m = *this;
  m.parts_.insert(m.parts_.end(), o.parts_.begin(), o.parts_.end());
  return m;
}

const Multiaddr::Component* Multiaddr::Find(const std::string& protocol) const {
  for (const auto& c : parts_)
    if (c.protocol == protocol) return &c;
  return nullptr;
}

}  // namespace vx::p2p
