// Connections to the API server: TLS with the configured trust and client
// certificate, an optional HTTP CONNECT proxy, an idle-connection pool, and
// the credential header the configuration asks for.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/blocking_pool.h"
#include "lib/base/error.h"
#include "lib/kube/config.h"
#include "lib/kube/conn.h"
#include "lib/kube/url.h"

namespace vx::kube {

class TokenFile;

// TLS settings turned into an OpenSSL context, rebuilt only when a
// plug-in hands out a new client certificate.
class TLSConfig {
 public:
  static Result<std::shared_ptr<TLSConfig>> Create(TLSSettings settings);
  ~TLSConfig();
  const TLSSettings& Settings() const { return settings_; }
  // The context for the next connection (an opaque boost::asio::ssl::context).
  Result<std::shared_ptr<void>> Context();

 private:
  explicit TLSConfig(TLSSettings s) : settings_(std::move(s)) {}
  Result<std::shared_ptr<void>> Build(const std::string& cert_pem, const std::string& key_pem) const;
  TLSSettings settings_;
  std::mutex mu_;
  std::shared_ptr<void> ctx_;
  std::string ctx_cert_;
};

struct TransportOptions {
  // Idle connections kept for reuse; 0 turns pooling off.
  size_t max_idle = 64;
  // Runs credential plug-ins off the caller's executor; it must be joined
  // before that executor is destroyed. Without one a plug-in runs on the
  // caller's thread.
  vx::BlockingPool* blocking = nullptr;
};

class Transport : public std::enable_shared_from_this<Transport> {
 public:
  // TLS plus the configuration's credentials (bearer token or token file,
  // basic authentication, exec plug-in token or certificate). Without a
  // proxy-url, HTTPS_PROXY/HTTP_PROXY and NO_PROXY apply.
  static Result<std::shared_ptr<Transport>> ForConfig(const Config& cfg, TransportOptions opts = {});
  // TLS settings alone: a client certificate is presented, no credential
  // header is ever added. proxy_url: http:// (CONNECT) or socks5:// .
  static Result<std::shared_ptr<Transport>> ForTLS(const std::string& server, std::shared_ptr<TLSConfig> tls,
                                                   const std::string& proxy_url = "", TransportOptions opts = {});
  ~Transport();

  const vx::http::URL& Server() const { return server_; }
  // The proxy in use ("" for none): the configuration's proxy-url, or for a
  // configuration without one the proxy the environment names.
  const std::string& ProxyURL() const { return proxy_url_; }
  std::shared_ptr<TLSConfig> TLS() const { return tls_; }

  // The Authorization value for a request, if the transport adds one.
  Result<std::optional<std::string>> Authorization();
  // The same from a coroutine: a credential plug-in, which may run for a
  // while, runs on the options' blocking pool instead of the caller's executor.
  asio::awaitable<Result<std::optional<std::string>>> AuthorizationAsync();
  // The server refused the credentials: a plug-in's cached credential is dropped.
  void Unauthorized();

  // An idle pooled connection made on this executor, or a new one.
  struct Lease {
    std::shared_ptr<Conn> conn;
    bool reused = false;
  };
  asio::awaitable<Result<Lease>> Acquire(asio::any_io_executor ex);
  // Hands back a connection whose last exchange ended cleanly.
  void Release(asio::any_io_executor ex, std::shared_ptr<Conn> conn);
  // A new connection, never pooled.
  asio::awaitable<Result<std::shared_ptr<Conn>>> Dial(asio::any_io_executor ex);
  // Closes the idle connections made on the execution context (its end is
  // near: sockets must not outlive it).
  void DropIdle(const void* context);

 private:
  Transport() = default;
  vx::http::URL server_;
  std::optional<vx::http::URL> proxy_;  // scheme "http" (CONNECT) or "socks5"
  std::string proxy_url_;
  std::shared_ptr<TLSConfig> tls_;
  TransportOptions opts_;
  bool credentials_ = false;
  std::string bearer_token_;
  std::shared_ptr<TokenFile> token_file_;
  std::string basic_;  // base64 user:password
  std::shared_ptr<ExecProvider> exec_;

  std::mutex mu_;
  struct Idle {
    asio::any_io_executor ex;
    std::shared_ptr<Conn> conn;
  };
  std::vector<Idle> idle_;
};

}  // namespace vx::kube
