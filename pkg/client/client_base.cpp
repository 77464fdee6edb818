#include "pkg/client/client_base.h"

namespace vx::client {

ClientBase::ClientBase(std::string server, std::vector<ClientOption> opts)
    : server_(http::WithTrailingSlash(std::move(server))), sender_(http::DefaultClient()) {
  for (auto& o : opts) {
    if (auto st = o(*this); !st) {
      init_ = st;
      return;
    }
  }
}

Result<http::Response> ClientBase::Send(const Context& ctx, http::Request req, const RequestEditors& call_editors) {
  if (req.max_body == 0) req.max_body = http::kMaxAPIAnswer;
  for (const auto& e : editors_)
    if (auto st = e(ctx, req); !st) return Fail(st.error());
  for (const auto& e : call_editors)
    if (auto st = e(ctx, req); !st) return Fail(st.error());
  return sender_->Do(ctx, std::move(req));
}

ClientOption WithHTTPClient(std::shared_ptr<http::Doer> d) {
  return [d](ClientBase& c) {
    c.SetSender(d);
    return Ok();
  };
}

ClientOption WithRequestEditorFn(RequestEditor e) {
  return [e](ClientBase& c) {
    c.AddEditor(e);
    return Ok();
  };
}

Result<http::Request> BuildRequest(const std::string& method, const std::string& server, const std::string& path,
                                   const http::Values& query, const std::optional<std::string>& json_body) {
  auto base = http::ParseURL(server);
  if (!base) return Fail(base.error());
  http::Request req;
  req.method = method;
  req.url = http::JoinBasePath(http::WithTrailingSlash(server), path);
  if (!query.Items().empty()) req.url += "?" + query.Encode();
  if (json_body) {
    req.body = *json_body;
    req.headers.Set("Content-Type", "application/json");
  }
  return req;
}

bool IsJSON(const http::Response& resp) { return resp.headers.Get("Content-Type").find("json") != std::string::npos; }

Result<types::List<types::AWSIDCOrganization>> DecodeAWSIDCOrganizations(std::string_view body) {
  auto text = std::string(body);
  size_t i = text.find_first_not_of(" \t\r\n");
  if (i != std::string::npos && text[i] == '{') {
    types::Json obj;
    try {
      obj = types::Json::parse(text);
    } catch (const std::exception&) {
      return Fail("decoding JSON: malformed object");
    }
    auto it = obj.find("organizations");
    if (it == obj.end() || it->is_null()) return types::List<types::AWSIDCOrganization>{};
    return types::FromJSON<types::List<types::AWSIDCOrganization>>(*it);
  }
  return types::Decode<types::List<types::AWSIDCOrganization>>(text);
}

}  // namespace vx::client
