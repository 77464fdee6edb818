// The frame of the REST client: base URL (always ending in "/"),
// the request sender and request editors, and the request-building and
// answer-parsing rules every operation follows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "pkg/types/types.h"

namespace vx::client {

// May change a request before it is sent; an error stops the call.
using RequestEditor = std::function<Status(const Context& ctx, http::Request& req)>;
using RequestEditors = std::vector<RequestEditor>;

// Common part of every operation's response record.
struct ResponseBase {
  std::string Body;             // the raw answer bytes
  http::Response HTTPResponse;  // status and headers
  int StatusCode() const { return HTTPResponse.status; }
};

class ClientBase;
using ClientOption = std::function<Status(ClientBase&)>;

class ClientBase {
 public:
  // A client over the default HTTP client; options apply in order.
  explicit ClientBase(std::string server, std::vector<ClientOption> opts = {});
  // Construction errors of the options (none of the built-in ones fail).
  Status Init() const { return init_; }

  const std::string& Server() const { return server_; }
  void SetSender(std::shared_ptr<http::Doer> d) { sender_ = std::move(d); }
  void AddEditor(RequestEditor e) { editors_.push_back(std::move(e)); }

 protected:
  // Applies the client's editors, then the call's, and sends.
  Result<http::Response> Send(const Context& ctx, http::Request req, const RequestEditors& call_editors);
  // As Send, for a request that may have failed to build.
  Result<http::Response> Send(const Context& ctx, Result<http::Request> req, const RequestEditors& call_editors) {
    if (!req) return Fail(req.error());
    return Send(ctx, std::move(*req), call_editors);
  }

 private:
  std::string server_;
  std::shared_ptr<http::Doer> sender_;
  RequestEditors editors_;
  Status init_;
};

ClientOption WithHTTPClient(std::shared_ptr<http::Doer> d);
ClientOption WithRequestEditorFn(RequestEditor e);

// Resolves "." + path against the server, adds the form-style query and,
// when given, the JSON body with its Content-Type.
Result<http::Request> BuildRequest(const std::string& method, const std::string& server, const std::string& path,
                                   const http::Values& query, const std::optional<std::string>& json_body);
// True when the answer's Content-Type contains "json".
bool IsJSON(const http::Response& resp);
// The organization list of AdminListAwsIdcOrgs: a JSON array, or an object
// holding it under "organizations".
Result<types::List<types::AWSIDCOrganization>> DecodeAWSIDCOrganizations(std::string_view body);

}  // namespace vx::client
