// `vx pg proxy`: a local listener that any Postgres client reaches without
// TLS or certificates of its own. Each client connection is carried to the
// Postgres relay over TLS with a client certificate that lives in memory
// only, is shared by every connection of the run and is renewed before it
// expires; the bytes are then spliced both ways.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace vx::cmd::pg {

// One issuance: the certificate the service signed, its key, and how long
// the certificate is valid from its start.
struct ProxyCredentials {
  std::string cert_pem;
  std::string key_pem;
  std::chrono::seconds lifetime{0};
};

struct ProxyOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  std::string relay_host;
  std::string relay_port;
  std::string database;
  std::string ca_pem;  // the relay's certificate must chain to this CA
  std::chrono::nanoseconds shutdown_timeout = std::chrono::seconds(10);
  // A client must have sent its startup message by then.
  std::chrono::nanoseconds startup_timeout = std::chrono::seconds(30);
  bool handle_signals = true;
};

// Fresh credentials from the service; blocking, called off the event loop.
using RenewFunc = std::function<Result<ProxyCredentials>(const Context&)>;

// Called once the listener is bound, with its address.
using ListeningFunc = std::function<void(const std::string& host, uint16_t port)>;

// Serves until ctx ends or the first SIGINT/SIGTERM; then stops listening
// and lets the sessions finish (the worker's drain rule: shutdown_timeout,
// and a second signal closes them at once).
Status RunProxy(const Context& ctx, const ProxyOptions& opts, const ProxyCredentials& first, RenewFunc renew,
                const ListeningFunc& listening);

}  // namespace vx::cmd::pg
