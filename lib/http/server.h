// A small HTTP/1.1 server for short-lived local endpoints such as the
// sign-in callback: one thread per connection, one request per connection
// (answers carry "Connection: close"), bounded request sizes, graceful
// shutdown that lets running handlers finish.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/headers.h"
#include "lib/http/url.h"

namespace vx::http {

inline const Sentinel ErrServerClosed{"http: Server closed"};

struct ServerRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // decoded
  std::string raw_query;
  Values query;
  Headers headers;
  std::string body;
  std::string remote;  // peer address
};

struct ServerResponse {
  int status = 200;
  Headers headers;
  std::string body;

  void Text(int code, std::string text);  // text/plain; charset=utf-8
  void Redirect(std::string location, int code = 302);
};

using Handler = std::function<void(const ServerRequest&, ServerResponse&)>;

// Parses one request head ("GET /x?y HTTP/1.1\r\nHost: a\r\n\r\n"); exposed
// for tests and the fuzzer.
Result<ServerRequest> ParseRequestHead(std::string_view head);

class Server {
 public:
  explicit Server(Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds each "host:port" ("127.0.0.1:18900", "[::1]:18900"). An address
  // whose family or interface the machine lacks is skipped; every other
  // bind error (such as the port being taken) fails, and at least one
  // address must bind.
  Status Listen(const std::vector<std::string>& addresses);
  // The bound addresses (with the real port when 0 was asked for).
  std::vector<std::string> Addresses() const;
  // Accepts connections until Shutdown; then returns ErrServerClosed.
  Status Serve();
  // Stops accepting, drops connections that have not sent a request yet and
  // waits for running handlers, or until ctx is done (its error).
  Status Shutdown(const Context& ctx);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vx::http
