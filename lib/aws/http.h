// The HTTP exchange the AWS clients need, behind a small interface so that
// tests can answer requests themselves and the transport can change.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace vx::aws {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header access on a header list.
std::string GetHeader(const Headers& h, std::string_view name);
void SetHeader(Headers& h, std::string name, std::string value);

struct HttpRequest {
  std::string method = "GET";
  std::string url{};  // absolute, already encoded
  Headers headers;
  std::string body{};
  // When set, the body is streamed from this file instead of `body`.
  std::string body_file{};

  std::string Header(std::string_view name) const { return GetHeader(headers, name); }
  void SetHeader(std::string name, std::string value) { aws::SetHeader(headers, std::move(name), std::move(value)); }
};

struct HttpResponse {
  int status = 0;
  std::string reason{};  // "Not Found"
  Headers headers;
  std::string body{};    // empty when a sink took it

  std::string Header(std::string_view name) const { return GetHeader(headers, name); }
};

// Receives the body of a successful (2xx) answer instead of the in-memory
// buffer. Begin is called before the first byte of each attempt, so a retry
// starts the output again.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Status Begin() = 0;
  virtual Status Write(std::string_view chunk) = 0;
};

// A failure on our side of the exchange (reading the upload file, writing
// the sink) rather than on the network; never retried.
struct LocalFailure : ErrorPayload {};
bool IsLocalFailure(const Error& e);

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends one request. A network failure is an error; any HTTP status is a
  // response. The context's cancellation and deadline bound the exchange.
  virtual Result<HttpResponse> Send(const Context& ctx, const HttpRequest& req, BodySink* sink) = 0;
};

// The transport over lib/http's client (libcurl underneath); ca_file, when
// set, replaces the system trust store (AWS_CA_BUNDLE, the profile's
// ca_bundle).
std::shared_ptr<HttpTransport> NewDefaultTransport(const std::string& ca_file = "");

}  // namespace vx::aws
