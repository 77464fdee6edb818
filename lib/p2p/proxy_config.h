// The HTTP forward proxy a dial goes through.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/base/error.h"

namespace vx::p2p {

struct HttpProxy {
  std::string scheme = "http";  // "http", or "https": TLS to the proxy itself
  std::string host;             // name or address, IPv6 without brackets
  uint16_t port = 0;
  std::string user, password;  // decoded user information; never shown
  // scheme://host:port, for messages: without the credentials.
  std::string Display() const;
};

// The proxy for a connection to host (a name or an address), none for a
// direct one, or why the configured proxy cannot be used.
using ProxyChooser = std::function<Result<std::optional<HttpProxy>>(const std::string& host)>;

}  // namespace vx::p2p
