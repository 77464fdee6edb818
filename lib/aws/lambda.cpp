#include "lib/aws/lambda.h"

#include "lib/aws/protocol.h"
#include "lib/aws/uri.h"

namespace vx::aws::lambda {

Result<InvokeOutput> Client::Invoke(const Context& ctx, const InvokeInput& in) const {
  if (in.FunctionName.empty()) return Fail("Lambda Invoke: missing function name");
  http::Request req;
  req.method = "POST";
  req.url = "/2015-03-31/functions/" + UriEncode(in.FunctionName) + "/invocations";
  if (!in.Qualifier.empty()) req.url += "?" + BuildQuery({{"Qualifier", in.Qualifier}});
  req.headers.Set("Content-Type", "application/json");
  if (!in.InvocationType.empty()) req.headers.Set("X-Amz-Invocation-Type", in.InvocationType);
  if (!in.LogType.empty()) req.headers.Set("X-Amz-Log-Type", in.LogType);
  req.body = in.Payload;
  CallOptions opts;
  opts.operation = "Invoke";
  opts.parse_error = ParseJsonError;
  auto resp = c_.Call(ctx, std::move(req), opts);
  if (!resp) return Fail(resp.error());
  InvokeOutput out;
  out.StatusCode = resp->status;
  out.FunctionError = resp->headers.Get("x-amz-function-error");
  out.LogResult = resp->headers.Get("x-amz-log-result");
  out.ExecutedVersion = resp->headers.Get("x-amz-executed-version");
  out.Payload = std::move(resp->body);
  return out;
}

}  // namespace vx::aws::lambda
