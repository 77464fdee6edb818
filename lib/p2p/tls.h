// The libp2p TLS 1.3 security layer ("/tls/1.0.0") over any byte stream.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>

#include "lib/p2p/stream.h"
#include "lib/p2p/tls_cert.h"

namespace vx::p2p {

inline constexpr const char* kTlsProtocol = "/tls/1.0.0";
inline constexpr const char* kYamuxProtocol = "/yamux/1.0.0";

// TLS contexts of one host: its certificate for both roles.
class TlsConfig {
 public:
  static Result<std::shared_ptr<TlsConfig>> Create(const PrivateKey& host_key);
  ~TlsConfig();
  SSL_CTX* client() const { return client_; }
  SSL_CTX* server() const { return server_; }

 private:
  TlsConfig() = default;
  TlsCertificate cert_;
  SSL_CTX* client_ = nullptr;
  SSL_CTX* server_ = nullptr;
};

struct TlsResult {
  std::shared_ptr<Stream> conn;  // the encrypted stream
  PublicKey remote_key;
  PeerId remote_peer;
  // "/yamux/1.0.0" when the muxer was chosen inside the handshake (ALPN).
  std::string early_muxer;
};

// Runs the handshake over raw. A client checks the peer against expected
// when given; a server against expected too (relayed connections know it).
asio::awaitable<Result<TlsResult>> TlsHandshake(std::shared_ptr<Stream> raw, const std::shared_ptr<TlsConfig>& cfg,
                                                bool is_client, std::optional<PeerId> expected);

// The same record layer for other TLS clients (secure WebSockets, https
// proxies): runs the handshake of ssl (set up by the caller, owned from
// here on) over raw.
asio::awaitable<Result<std::shared_ptr<Stream>>> TlsClientOver(std::shared_ptr<Stream> raw, SSL* ssl);

}  // namespace vx::p2p
