// AWS Lambda: synchronous invocation with the function's error and log
// tail, as the answer headers X-Amz-Function-Error and X-Amz-Log-Result
// carry them.
#pragma once

#include <string>

#include "lib/aws/client.h"

namespace vx::aws::lambda {

struct InvokeInput {
  std::string FunctionName{};                      // name, partial or full ARN
  std::string InvocationType = "RequestResponse";  // or "Event", "DryRun"
  std::string LogType{};                           // "Tail" for the last 4 KB of the log
  std::string Payload{};                           // JSON text
  std::string Qualifier{};                         // version or alias
};
struct InvokeOutput {
  int StatusCode = 0;
  std::string FunctionError{};  // "Unhandled" / "Handled" when the function failed
  std::string LogResult{};      // base64 of the log tail (LogType "Tail")
  std::string Payload{};
  std::string ExecutedVersion{};
};

class Client {
 public:
  explicit Client(const Config& cfg) : c_(cfg, services::kLambda) {}
  // A function error is not a call failure: see FunctionError.
  Result<InvokeOutput> Invoke(const Context& ctx, const InvokeInput& in) const;

 private:
  ServiceClient c_;
};

}  // namespace vx::aws::lambda
