// Calls a handler directly: the request message goes to its Lambda function
// (synchronously, with the log tail), and a function error comes back with
// the handler's own log output.
#pragma once

#include <memory>
#include <string>

#include "lib/aws/config.h"
#include "lib/aws/lambda.h"
#include "oss/registry/msg/msg.h"
#include "oss/registry/providerregistrysdk/records.h"

namespace vx::oss::handlerclient {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual Result<msg::Result> Execute(const Context& ctx, const msg::Request& r) = 0;
};

// The Lambda runtime: the function named after the handler.
class LambdaRuntime : public Executor {
 public:
  LambdaRuntime(std::string function_name, aws::Config cfg) : function_(std::move(function_name)), lambda_(cfg) {}
  Result<msg::Result> Execute(const Context& ctx, const msg::Request& r) override;

 private:
  std::string function_;
  aws::lambda::Client lambda_;
};

// Loads the default AWS configuration (its error is returned).
Result<std::shared_ptr<LambdaRuntime>> NewLambdaRuntime(const Context& ctx, const std::string& function_name);

class Client {
 public:
  explicit Client(std::shared_ptr<Executor> e) : exec_(std::move(e)) {}
  Result<registry::DescribeResponse> Describe(const Context& ctx) const;

 private:
  std::shared_ptr<Executor> exec_;
};

// URL-safe base64 (padding optional); stops at the first bad character and
// reports it, keeping what was decoded before.
Result<std::string> DecodeLogTail(const std::string& b64, std::string* partial);

}  // namespace vx::oss::handlerclient
