// Tunnels through an HTTP forward proxy: `CONNECT host:port HTTP/1.1`,
// with Basic credentials when the proxy URL carried them.
#pragma once

#include <cstdint>
#include <string>

#include "lib/p2p/stream.h"
#include "lib/p2p/proxy_config.h"

namespace vx::p2p {

// host:port as CONNECT and Host carry it (IPv6 in brackets).
std::string Authority(const std::string& host, uint16_t port);

// Asks the proxy, over conn (already connected to it, TLS done for an https
// proxy), for a tunnel to target ("host:port"); the tunnel on success.
asio::awaitable<Result<std::shared_ptr<Stream>>> ProxyConnect(std::shared_ptr<Stream> conn, const HttpProxy& proxy,
                                                              const std::string& target);

}  // namespace vx::p2p
