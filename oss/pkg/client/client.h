// The deployment API client: built from the deployment configuration and the
// stored sign-in token, one typed operation per API operation, and an error
// wrapper that turns failed calls into CLI errors with a log-in hint.
//
//   auto cfg = config::Load();
//   auto api = client::FromConfig(ctx, *cfg);
//   auto res = (*api)->AdminListHandlersWithResponse(ctx);   // res->JSON200
#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/http/client.h"
#include "lib/keyring/keyring.h"
#include "lib/oauth2/token.h"
#include "lib/oidc/oauth2.h"
#include "oss/pkg/client/records.h"
#include "oss/pkg/config/config.h"

namespace vx::oss::client {

struct ClientOpts {
  std::string LoginHint = "vx oss login";
  std::shared_ptr<keyring::Keyring> Keyring;  // none: the store is opened per operation
  std::string APIURL;
};
using ClientOption = std::function<void(ClientOpts&)>;
ClientOption WithLoginHint(std::string hint);
ClientOption WithKeyring(std::shared_ptr<keyring::Keyring> kr);

// The OAuth settings derived from the exports.
oidc::Config OAuthConfig(const config::Exports& ex);

// One answer: status, raw body and the record of the listed status.
template <class T>
struct Response {
  int status = 0;
  std::string body;
  std::optional<T> record;
  int StatusCode() const { return status; }
};

// "Velmora API answered with status <status> and no <what>".
Error NoRecord(int status, std::string_view what);

// The record of an answer; an answer without one is the NoRecord error.
template <class T>
Result<T> RecordOf(Result<Response<T>> res, std::string_view what = "record") {
  if (!res) return Fail(res.error());
  if (!res->record) return Fail(NoRecord(res->status, what));
  return std::move(*res->record);
}

// The CLI error of an error answer (exposed for tests).
Error APIError(int status, const std::string& body, const std::string& login_hint, const std::string& dashboard_url);

// Loads the configuration for the dashboard address of the hints, sends
// the request and turns a missing token and every status of 300 or more
// into CLI errors.
class ErrorHandlingClient : public http::Doer {
 public:
  ErrorHandlingClient(std::shared_ptr<http::Doer> inner, std::string login_hint)
      : inner_(std::move(inner)), hint_(std::move(login_hint)) {}
  Result<http::Response> Do(const Context& ctx, http::Request req) override {
    return DoAllowing(ctx, std::move(req), 0);
  }
  // As Do, but an answer with status `allowed` is returned as it is.
  Result<http::Response> DoAllowing(const Context& ctx, http::Request req, int allowed);

 private:
  std::shared_ptr<http::Doer> inner_;
  std::string hint_;
};

class Client {
 public:
  Client(std::string api_url, std::shared_ptr<ErrorHandlingClient> http)
      : base_(http::WithTrailingSlash(std::move(api_url))), http_(std::move(http)) {}

  Result<Response<ListHandlersResponse>> AdminListHandlersWithResponse(const Context& ctx) const;
  Result<Response<TGHandler>> AdminRegisterHandlerWithResponse(const Context& ctx,
                                                               const RegisterHandlerRequest& r) const;
  Result<Response<TGHandler>> AdminGetHandlerWithResponse(const Context& ctx, const std::string& id) const;
  Result<Response<std::monostate>> AdminDeleteHandlerWithResponse(const Context& ctx, const std::string& id) const;
  Result<Response<ListTargetGroupResponse>> AdminListTargetGroupsWithResponse(const Context& ctx) const;
  // A 409 answer comes back as a response, not an error.
  Result<Response<TargetGroup>> AdminCreateTargetGroupWithResponse(const Context& ctx,
                                                                   const CreateTargetGroupRequest& r) const;
  Result<Response<std::monostate>> AdminDeleteTargetGroupWithResponse(const Context& ctx, const std::string& id) const;
  Result<Response<TargetRoute>> AdminCreateTargetGroupLinkWithResponse(const Context& ctx, const std::string& id,
                                                                       const CreateTargetGroupLink& r) const;
  Result<Response<std::monostate>> AdminRemoveTargetGroupLinkWithResponse(const Context& ctx, const std::string& id,
                                                                          const std::string& deployment_id,
                                                                          const std::string& kind) const;
  Result<Response<ListTargetRoutesResponse>> AdminListTargetRoutesWithResponse(const Context& ctx,
                                                                               const std::string& id) const;
  Result<Response<ListAccessRulesResponse>> UserListAccessRulesWithResponse(const Context& ctx) const;
  Result<Response<std::vector<LookupAccessRule>>> UserLookupAccessRuleWithResponse(
      const Context& ctx, const std::string& type, const std::string& permission_set_label,
      const std::string& account_id) const;

 private:
  template <class T>
  Result<Response<T>> Call(const Context& ctx, const std::string& method, const std::string& path,
                           const std::optional<nlohmann::json>& body, int want, int allowed = 0) const;
  std::string base_;
  std::shared_ptr<ErrorHandlingClient> http_;
};

// The client on an API address with a token source (the stored token, or a
// refreshing one when OAuth settings are given).
Result<std::shared_ptr<Client>> New(const Context& ctx, const std::string& api_url, const std::string& context_name,
                                    const std::optional<oidc::Config>& oauth, std::vector<ClientOption> opts = {});
// The client of the current context: api_url when set, else the exports'
// address with refreshing tokens.
Result<std::shared_ptr<Client>> FromConfig(const Context& ctx, const config::Config& cfg,
                                           std::vector<ClientOption> opts = {});

}  // namespace vx::oss::client
