// Multiaddrs in text and binary form.
#pragma once

#include <string>
#include <vector>

#include "lib/p2p/crypto.h"

namespace vx::p2p {

class Multiaddr {
 public:
  struct Component {
    std::string protocol;  // "ip4", "tcp", "p2p", ...
    int code = 0;
    std::string value;  // text form of the value ("" for value-less protocols)
    Bytes raw;          // binary form of the value
  };
  Multiaddr() = default;
  static Result<Multiaddr> Parse(const std::string& text);
  static Result<Multiaddr> FromBytes(const Bytes& b);
  std::string ToString() const;
  Bytes ToBytes() const;
  const std::vector<Component>& Components() const { return parts_; }
  bool operator==(const Multiaddr& o) const { return ToBytes() == o.ToBytes(); }
  bool empty() const { return parts_.empty(); }
  // This address followed by the components of o.
  Multiaddr Encapsulate(const Multiaddr& o) const;
  // The first component of the protocol, or nullptr.
  const Component* Find(const std::string& protocol) const;

 private:
  std::vector<Component> parts_;
};

}  // namespace vx::p2p
