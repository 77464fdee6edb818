// TLS as browsers and HTTP clients speak it, for secure WebSockets and
// https proxies: the server's certificate checked against the name dialled
// with the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR apply).
#pragma once

#include <string>

#include "lib/p2p/stream.h"

namespace vx::p2p {

// server_name: a host name (also sent as SNI) or an IP address.
// alpn: the one protocol to offer ("http/1.1"), or "" for none.
asio::awaitable<Result<std::shared_ptr<Stream>>> WebTlsClient(std::shared_ptr<Stream> raw,
                                                              const std::string& server_name, const std::string& alpn);

}  // namespace vx::p2p
