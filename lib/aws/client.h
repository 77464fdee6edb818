// The request pipeline every service client shares: endpoint, signature,
// sending, retries, and service errors that keep their code and message.
#pragma once

#include <functional>
#include <string>

#include "lib/aws/config.h"
#include "lib/aws/http.h"
#include "lib/aws/service.h"

namespace vx::aws {

// An error answered by an AWS service. Errors returned by the clients carry
// it as payload and also as Error::Code()/Status(), so callers can write
// `err.FindCode() == "ValidationError"`. Its text reads like the AWS CLI's:
// "An error occurred (ValidationError) when calling the DescribeStacks
// operation: Stack with id x does not exist".
struct ApiError : ErrorPayload {
  std::string service{};
  std::string operation{};
  std::string code{};
  std::string message{};
  std::string request_id{};
  int status = 0;
};

// The service error in e's cause chain, or null for other failures.
const ApiError* FindApiError(const Error& e);
// True when e carries a service error with this code.
bool IsErrorCode(const Error& e, std::string_view code);
// Builds the error value for a service error.
Error MakeApiError(ApiError api);

struct CallOptions {
  std::string operation{};
  bool anonymous = false;  // send unsigned (STS web identity, the SSO portal)
  bool s3 = false;         // S3 signing rules
  std::string payload_hash{};
  bool content_sha256_header = false;
  BodySink* sink = nullptr;
  // When set, the body is streamed from this file instead of req.body.
  std::string body_file{};
  // Reads code and message out of a failed answer (status >= 300).
  std::function<ApiError(const http::Response&)> parse_error;
};

class ServiceClient {
 public:
  ServiceClient(Config cfg, const ServiceInfo& svc) : cfg_(std::move(cfg)), svc_(svc) {}

  // req.url is a path with query ("/?Action=..."), put after the endpoint,
  // or an absolute URL used as it is. Answers with status >= 300 become
  // errors through opts.parse_error.
  Result<http::Response> Call(const Context& ctx, http::Request req, const CallOptions& opts) const;

  const Config& config() const { return cfg_; }
  const ServiceInfo& info() const { return svc_; }
  Result<Endpoint> endpoint() const { return cfg_.ResolveEndpoint(svc_); }

 private:
  Config cfg_;
  ServiceInfo svc_;
};

}  // namespace vx::aws
