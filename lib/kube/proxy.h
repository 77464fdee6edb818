// An HTTP/1.1 server on byte streams (libp2p streams from the relay) whose every request goes to a single
// upstream host through a reverse proxy: the target's scheme and host, its
// path joined in front of the request's, the query kept, hop-by-hop headers
// removed and every other header passed unchanged, bodies streamed both ways
// as they arrive, protocol upgrades (101) spliced, 502 on upstream failure.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/io/byte_stream.h"
#include "lib/kube/conn.h"
#include "lib/kube/transport.h"
#include "lib/kube/url.h"

namespace vx::kube {

// Where the proxy's log lines go; either may be left empty.
struct ProxyLog {
  // Each request, with its request URI as received.
  std::function<void(std::string_view request_uri)> request;
  // One line for a request answered 502 or a stream whose serving failed.
  std::function<void(const std::string& line)> error;
};

// Told about each stream and each answer (the worker counts them).
class ProxyObserver {
 public:
  virtual ~ProxyObserver() = default;
  // Each accepted stream, before it is served; may wrap it, for instance to
  // count the bytes it carries.
  virtual std::shared_ptr<Conn> Accepted(std::shared_ptr<Conn> down) { return down; }
  // The status of each answer sent to the client: the API server's, a 101
  // that starts an upgrade, or the proxy's own 431, 502 or 503.
  virtual void Answered(int /*status*/) {}
};

struct ProxyOptions {
  vx::http::URL target;
  // The upstream transport of each request (called once per request).
  std::function<Result<std::shared_ptr<Transport>>()> transport;
  ProxyLog log;
  // When set, its end cuts every request in flight (upgraded connections
  // included) and later requests are answered 502.
  std::optional<vx::Context> base_ctx;
  std::shared_ptr<ProxyObserver> observer;
  // A request head must arrive within this, counted from the stream's start
  // for its first request and from the first byte for later ones; a stream
  // that is slower is reset.
  std::chrono::milliseconds read_header_timeout{10000};
  // Unfinished request heads buffered over all streams at once: a stream
  // whose head would pass it is answered 503 and closed.
  size_t max_buffered_heads = 8 << 20;
};

// Serves every stream the listener yields until Accept fails; then closes
// the listener and returns that error.
asio::awaitable<Status> ServeProxy(std::shared_ptr<io::StreamListener> listener, ProxyOptions opts);

// Serves the requests of one connection until it ends (for tests and for
// listeners of other kinds).
class ProxyServer {
 public:
  explicit ProxyServer(asio::any_io_executor ex, ProxyOptions opts);
  ~ProxyServer();
  asio::awaitable<void> ServeConn(std::shared_ptr<Conn> down);
  // Cuts everything in flight (what the end of base_ctx does).
  void CancelAll();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Header names that apply to one connection only; a proxy never forwards them.
bool IsHopByHopHeader(std::string_view name);

}  // namespace vx::kube
