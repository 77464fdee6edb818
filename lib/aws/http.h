// The AWS clients send through lib/http: http::Request and http::Response
// over any http::Doer (the client itself, or a test's scripted transport).
// What stays AWS's own is what its retries need: a download sink that can
// start over, and the mark of a failure on our side of the exchange.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/http/client.h"

namespace vx::aws {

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
Error MarkLocal(Error e);

// "Not Found" for 404: the reason phrase of the statuses AWS answers with,
// "" for others.
std::string ReasonPhrase(int status);

// lib/http's client without redirects (AWS answers them as errors to read);
// ca_file, when set, replaces the system trust store (AWS_CA_BUNDLE, the
// profile's ca_bundle).
std::shared_ptr<http::Doer> NewDefaultTransport(const std::string& ca_file = "");

}  // namespace vx::aws
