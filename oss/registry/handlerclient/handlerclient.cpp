#include "oss/registry/handlerclient/handlerclient.h"

#include <fmt/format.h>

#include "pesk/pesklog/log.h"

namespace vx::oss::handlerclient {

Result<std::string> DecodeLogTail(const std::string& b64, std::string* partial) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < b64.size(); ++i) {
    char c = b64[i];
    if (c == '=') break;
    int v = value(c);
    if (v < 0) {
      *partial = out;
      return Fail(fmt::format("illegal base64 data at input byte {}", i));
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  for (; i < b64.size(); ++i)
    if (b64[i] != '=') {
      *partial = out;
      return Fail(fmt::format("illegal base64 data at input byte {}", i));
    }
  *partial = out;
  return out;
}

Result<msg::Result> LambdaRuntime::Execute(const Context& ctx, const msg::Request& r) {
  aws::lambda::InvokeInput in;
  in.FunctionName = function_;
  in.InvocationType = "RequestResponse";
  in.LogType = "Tail";
  in.Payload = msg::Encode(r);
  auto out = lambda_.Invoke(ctx, in);
  if (!out) return Fail(out.error());
  if (!out->FunctionError.empty()) {
    std::string tail;
    if (auto d = DecodeLogTail(out->LogResult, &tail); !d)
      pesk::Errorw("error decoding lambda log", "error", d.error());
    return Fail(fmt::format("lambda execution error: {}: {}", out->FunctionError, tail));
  }
  return msg::DecodeResult(out->Payload);
}

Result<std::shared_ptr<LambdaRuntime>> NewLambdaRuntime(const Context& ctx, const std::string& function_name) {
  auto cfg = aws::LoadDefaultConfig(ctx, {aws::WithDebug([](const std::string& l) { pesk::Debug(l); })});
  if (!cfg) return Fail(cfg.error());
  return std::make_shared<LambdaRuntime>(function_name, *cfg);
}

Result<registry::DescribeResponse> Client::Describe(const Context& ctx) const {
  auto res = exec_->Execute(ctx, msg::Request{msg::kDescribe});
  if (!res) return Fail(res.error());
  return registry::DecodeDescribeResponse(res->response);
}

}  // namespace vx::oss::handlerclient
