// One small HTTP client over libcurl, used by every REST, OAuth, registry
// and AWS call: HTTP/1.1 and HTTP/2 (negotiated over TLS, or with prior
// knowledge over plain TCP), TLS with the system trust store or a given CA,
// optional client certificate, cancellation through vx::Context, no time-out
// unless one is set, streamed request and response bodies, and connection
// reuse between requests of one Client.
//
//   http::Client c;
//   http::Request req{.method = "POST", .url = "https://host/v1/x"};
//   req.headers.Set("Content-Type", "application/json");
//   req.body = R"({"a":1})";
//   auto resp = c.Do(ctx, std::move(req));   // Result<Response>
//
// Errors name the method and URL the way users expect from HTTP tools:
// `Get "https://host/v1/x": Could not resolve host: host`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/headers.h"

namespace vx::http {

struct Response {
  int status = 0;
  std::string proto;  // "HTTP/1.1", "HTTP/2"
  Headers headers{};
  std::string body{};  // empty when the request streamed its body to on_body
  std::string url;     // the final URL after redirects
};

// Fills up to n bytes of request body into buf and returns how many; 0 ends
// the body.
using BodySource = std::function<Result<size_t>(char* buf, size_t n)>;
// Receives response body bytes as they arrive.
using BodySink = std::function<Status(std::string_view chunk)>;
// Sees the final status and headers before the first body byte.
using HeadCallback = std::function<Status(const Response& head)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers{};
  std::string body{};                    // sent when body_source is not set
  BodySource body_source{};              // streamed request body
  int64_t body_size = -1;                // length of body_source's data; -1 sends it chunked
  std::chrono::milliseconds timeout{0};  // whole exchange; 0 means none
  HeadCallback on_head{};                // optional
  BodySink on_body{};                    // when set, the body is streamed here instead of buffered
  size_t max_body = 0;                   // a buffered body longer than this fails the request; 0: no limit
};

// The answer cap of the API clients: their records are small, so a far
// longer answer is a broken or hostile server, refused before it is held in
// memory.
inline constexpr size_t kMaxAPIAnswer = 8 << 20;

// Anything that sends requests: the client itself and the transports that
// wrap it (authorisation, error handling).
class Doer {
 public:
  virtual ~Doer() = default;
  virtual Result<Response> Do(const Context& ctx, Request req) = 0;
};

enum class Version {
  Auto,                // HTTP/2 when TLS negotiates it, else HTTP/1.1
  Http1,               // HTTP/1.1 only
  Http2PriorKnowledge  // HTTP/2 directly, also over plain TCP (h2c)
};

struct ClientOptions {
  Version version = Version::Auto;
  // Trust anchors instead of the system store: a file or PEM text.
  std::string ca_file;
  std::string ca_pem;
  // Client certificate and key: files or PEM text.
  std::string cert_file, key_file;
  std::string cert_pem, key_pem;
  bool follow_redirects = true;
  int max_redirects = 10;
  // Default time-out of each request when the request sets none (0: none).
  std::chrono::milliseconds timeout{0};
};

class Client : public Doer {
 public:
  explicit Client(ClientOptions opts = {});
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<Response> Do(const Context& ctx, Request req) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Carried by the error of a Do whose status and headers arrived but whose
// body could not be read to its end (the connection broke, fewer bytes than
// announced). The error text is the usual `Get "<url>": <cause>`; callers
// that treat such answers apart (an error status whose body is lost) find
// the head here and the read failure alone in `cause`.
struct BodyReadError : ErrorPayload {
  Response head;  // status, headers and whatever body bytes did arrive
  Error cause;
};
// The payload above, or null when the failure came before the head.
const BodyReadError* AsBodyReadError(const Error& e);

// A process-wide client with default options.
std::shared_ptr<Client> DefaultClient();

// Go-style operation name of a method for error texts: "GET" → "Get".
std::string MethodOp(std::string_view method);

// Decoded Basic credentials and form helpers used by OAuth callers.
std::string BasicAuth(std::string_view user, std::string_view password);

}  // namespace vx::http
