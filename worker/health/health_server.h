// The worker's health and metrics endpoints over plain HTTP/1.1, served on a
// thread and event loop of their own so that a scrape never waits for the
// relay path and a stuck relay path cannot hide itself:
//   GET /healthz  200 "ok" while the worker's event loop runs
//   GET /readyz   200 "ok" when connected and serving (then a line per relay
//                 peer: address, transport, proxy), else 503 and why
//   GET /metrics  the Prometheus text format
// HEAD works like GET; other methods are refused, other paths are 404.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/steady_time.h"

namespace vx::worker::health {

struct HealthEndpoints {
  std::function<Status()> live;
  std::function<Status()> ready;
  std::function<std::string()> metrics;
  // Lines after "ok" on /readyz; empty: none.
  std::function<std::string()> ready_detail = {};
};

// One answer, before it goes on the wire.
struct HealthAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  // Set on 405: the methods that work.
  std::string allow;
};

// The answer to method and request target (path and query; the query is
// ignored). Bodies of HEAD answers are dropped by the server, not here.
HealthAnswer AnswerHealthRequest(std::string_view method, std::string_view target, const HealthEndpoints& endpoints);

// "host:port", "[v6 address]:port", or ":port" for every interface (host
// left empty).
struct HealthAddress {
  std::string host;
  uint16_t port = 0;
};
Result<HealthAddress> ParseHealthAddress(std::string_view text);

class HealthServer {
 public:
  // Binds the address (refusing one in use) and starts serving. A client's
  // time to send a request or take an answer runs on clock.
  static Result<std::unique_ptr<HealthServer>> Start(std::string_view address, HealthEndpoints endpoints,
                                                     SteadyClock clock = {});
  ~HealthServer();
  HealthServer(const HealthServer&) = delete;
  HealthServer& operator=(const HealthServer&) = delete;

  // The bound address, with the real port when 0 was asked for.
  std::string Address() const;
  // Stops serving and waits for the server's thread; idempotent.
  void Stop();

  struct Impl;

 private:
  explicit HealthServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx::worker::health
