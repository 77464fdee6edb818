#include "lib/connect/unary.h"

#include <nlohmann/json.hpp>

#include "lib/base/text.h"

namespace vx::connect {

Error MakeConnectError(std::string code, std::string message, int http_status) {
  std::string text = message.empty() ? code : code + ": " + message;
  auto payload = std::make_shared<ConnectError>();
  payload->code = code;
  payload->message = std::move(message);
  Error e(std::move(text));
  e.WithCode(std::move(code)).WithStatus(http_status).WithPayload(payload);
  return e;
}

std::string CodeFromHTTPStatus(int status) {
  switch (status) {
    case 400: return "internal";
    case 401: return "unauthenticated";
    case 403: return "permission_denied";
    case 404: return "unimplemented";
    case 429:
    case 502:
    case 503:
    case 504: return "unavailable";
    default: return "unknown";
  }
}

Error DecodeErrorResponse(const http::Response& resp) {
  std::string code;
  std::string message;
  const std::string content_type = resp.headers.Get("Content-Type");
  if (content_type.rfind("application/json", 0) == 0 && !resp.body.empty()) {
    auto doc = nlohmann::json::parse(resp.body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_object()) {
      if (auto it = doc.find("code"); it != doc.end() && it->is_string()) code = it->get<std::string>();
      if (auto it = doc.find("message"); it != doc.end() && it->is_string())
        message = Excerpt(it->get_ref<const std::string&>());
    }
  }
  if (code.empty()) {
    code = CodeFromHTTPStatus(resp.status);
    message.clear();
  }
  return MakeConnectError(std::move(code), std::move(message), resp.status);
}

http::ClientOptions ClientOptionsForScheme(std::string_view scheme) {
  http::ClientOptions o;
  o.version = scheme == "http" ? http::Version::Http2PriorKnowledge : http::Version::Auto;
  o.follow_redirects = false;
  return o;
}

Status CallUnary(http::Doer& http, const Context& ctx, const std::string& url, const google::protobuf::MessageLite& req,
                 google::protobuf::MessageLite* resp) {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  http::Request r{.method = "POST", .url = url};
  r.max_body = http::kMaxAPIAnswer;
  r.headers.Add("Content-Type", "application/proto");
  r.headers.Add("Connect-Protocol-Version", "1");
  if (auto dl = ctx.Deadline()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - ctx.Steady().Now()).count();
    r.headers.Add("Connect-Timeout-Ms", std::to_string(ms > 1 ? ms : 1));
  }
  // Kept from the client's first transport, which let libcurl add it.
  r.headers.Add("Accept", "*/*");
  if (!req.SerializeToString(&r.body)) return Fail("marshaling request: serialisation failed");
  auto answer = http.Do(ctx, std::move(r));
  if (!answer) {
    if (auto st = ctx.Err(); !st) return Fail(st.error());
    return Fail(answer.error());
  }
  if (answer->status != 200) return Fail(DecodeErrorResponse(*answer));
  const std::string content_type = answer->headers.Get("Content-Type");
  if (content_type.rfind("application/proto", 0) != 0)
    return Fail(MakeConnectError("internal", "invalid content-type: \"" + content_type + "\"", 200));
  if (!resp->ParseFromString(answer->body))
    return Fail(MakeConnectError("internal", "unmarshal into " + resp->GetTypeName() + ": invalid protobuf", 200));
  return Ok();
}

}  // namespace vx::connect
