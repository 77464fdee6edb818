#include "oss/pkg/client/client.h"

#include <fmt/format.h>

#include "lib/base/text.h"
#include "lib/http/url.h"
#include "oss/pkg/tokenstore/tokenstore.h"
#include "pkg/client/timeout.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"

namespace vx::oss::client {

namespace {

namespace clierr = pesk::clierr;

Error GetStarted(const Error& cause, const std::string& hint, const std::string& dashboard) {
  if (!dashboard.empty())
    return clierr::New(
        fmt::format("{}.\nTo get started with Velmora, please run: '{} {}'", cause.Text(), hint, dashboard));
  return clierr::New(fmt::format("{}.\nTo get started with Velmora, please run: '{}'", cause.Text(), hint));
}

// Adds "Authorization: Bearer <ID token>" from the token source.
class AuthTransport : public http::Doer {
 public:
  AuthTransport(std::shared_ptr<oauth2::TokenSource> src, std::shared_ptr<http::Doer> inner)
      : src_(std::move(src)), inner_(std::move(inner)) {}
  Result<http::Response> Do(const Context& ctx, http::Request req) override {
    auto t = src_->Token();
    if (!t) return Fail(t.error());
    req.headers.Set("Authorization", t->Type() + " " + t->access_token);
    return inner_->Do(ctx, std::move(req));
  }

 private:
  std::shared_ptr<oauth2::TokenSource> src_;
  std::shared_ptr<http::Doer> inner_;
};

bool IsJSON(const http::Response& r) { return r.headers.Get("Content-Type").find("json") != std::string::npos; }

}  // namespace

Result<http::Response> ErrorHandlingClient::DoAllowing(const Context& ctx, http::Request req, int allowed) {
  auto cfg = config::Load();
  if (!cfg) return Fail(cfg.error());
  std::string dashboard;
  if (auto cur = cfg->Current()) dashboard = cur->DashboardURL;
  auto resp = inner_->Do(ctx, std::move(req));
  if (!resp) {
    if (resp.error().Is(tokenstore::ErrNotFound)) return Fail(GetStarted(resp.error(), hint_, dashboard));
    return resp;
  }
  if (resp->status < 300 || resp->status == allowed) return resp;
  return Fail(APIError(resp->status, resp->body, hint_, dashboard));
}

ClientOption WithLoginHint(std::string hint) {
  return [hint](ClientOpts& o) { o.LoginHint = hint; };
}
ClientOption WithKeyring(std::shared_ptr<keyring::Keyring> kr) {
  return [kr](ClientOpts& o) { o.Keyring = kr; };
}

oidc::Config OAuthConfig(const config::Exports& ex) {
  oidc::Config c;
  c.client_id = ex.ClientID;
  c.endpoint.auth_url = ex.AuthURL;
  c.endpoint.token_url = ex.TokenURL;
  c.endpoint.auth_style = oidc::AuthStyle::InParams;  // public client: no secret
  c.redirect_url = "http://localhost:18900/auth/cognito/callback";
  c.scopes = {"openid", "email"};
  return c;
}

Error NoRecord(int status, std::string_view what) {
  return Error(fmt::format("Velmora API answered with status {} and no {}", status, what));
}

Error APIError(int status, const std::string& body, const std::string& login_hint, const std::string& dashboard_url) {
  std::string text = fmt::format("Velmora API returned an error (code {}): {}", status, Excerpt(body));
  Error e;
  if (status == 401) {
    if (!dashboard_url.empty())
      e = clierr::New(text, clierr::Infof("To log in to Velmora, run: '%s %s'", login_hint, dashboard_url));
    else e = clierr::New(text, clierr::Infof("To log in to Velmora, run: '%s'", login_hint));
  } else {
    e = clierr::New(text);
  }
  return e.WithStatus(status);
}

template <class T>
Result<Response<T>> Client::Call(const Context& ctx, const std::string& method, const std::string& path,
                                 const std::optional<nlohmann::json>& body, int want, int allowed) const {
  http::Request req;
  req.method = method;
  req.url = http::JoinBasePath(base_, path);
  // As the cloud client: a stalled or endless answer ends the call.
  req.max_body = http::kMaxAPIAnswer;
  req.timeout = vx::client::RequestTimeout();
  if (body) {
    req.headers.Set("Content-Type", "application/json");
    req.body = body->dump();
  }
  auto resp = http_->DoAllowing(ctx, std::move(req), allowed);
  if (!resp) return Fail(resp.error());
  Response<T> out;
  out.status = resp->status;
  out.body = resp->body;
  if (resp->status == want && (IsJSON(*resp) || std::is_same_v<T, std::monostate>)) {
    if constexpr (std::is_same_v<T, std::monostate>) {
      out.record = std::monostate{};
    } else {
      auto j = json::Parse<nlohmann::json>(resp->body);
      if (!j) return Fail(j.error());
      auto rec = json::FromJSON<T>(*j);
      if (!rec) return Fail(rec.error());
      out.record = std::move(*rec);
    }
  }
  return out;
}

Result<Response<ListHandlersResponse>> Client::AdminListHandlersWithResponse(const Context& ctx) const {
  return Call<ListHandlersResponse>(ctx, "GET", "/api/v1/admin/handlers", std::nullopt, 200);
}
Result<Response<TGHandler>> Client::AdminRegisterHandlerWithResponse(const Context& ctx,
                                                                     const RegisterHandlerRequest& r) const {
  return Call<TGHandler>(ctx, "POST", "/api/v1/admin/handlers", Body(r), 201);
}
Result<Response<TGHandler>> Client::AdminGetHandlerWithResponse(const Context& ctx, const std::string& id) const {
  return Call<TGHandler>(ctx, "GET", "/api/v1/admin/handlers/" + http::PathEscape(id), std::nullopt, 200);
}
Result<Response<std::monostate>> Client::AdminDeleteHandlerWithResponse(const Context& ctx,
                                                                        const std::string& id) const {
  return Call<std::monostate>(ctx, "DELETE", "/api/v1/admin/handlers/" + http::PathEscape(id), std::nullopt, 204);
}
Result<Response<ListTargetGroupResponse>> Client::AdminListTargetGroupsWithResponse(const Context& ctx) const {
  return Call<ListTargetGroupResponse>(ctx, "GET", "/api/v1/admin/target-groups", std::nullopt, 200);
}
Result<Response<TargetGroup>> Client::AdminCreateTargetGroupWithResponse(const Context& ctx,
                                                                         const CreateTargetGroupRequest& r) const {
  // The duplicate ID (409) is the caller's to handle.
  return Call<TargetGroup>(ctx, "POST", "/api/v1/admin/target-groups", Body(r), 201, 409);
}
Result<Response<std::monostate>> Client::AdminDeleteTargetGroupWithResponse(const Context& ctx,
                                                                            const std::string& id) const {
  auto res =
      Call<std::monostate>(ctx, "DELETE", "/api/v1/admin/target-groups/" + http::PathEscape(id), std::nullopt, 0);
  if (res) res->record = std::monostate{};
  return res;
}
Result<Response<TargetRoute>> Client::AdminCreateTargetGroupLinkWithResponse(const Context& ctx, const std::string& id,
                                                                             const CreateTargetGroupLink& r) const {
  return Call<TargetRoute>(ctx, "POST", "/api/v1/admin/target-groups/" + http::PathEscape(id) + "/link", Body(r), 200);
}
Result<Response<std::monostate>> Client::AdminRemoveTargetGroupLinkWithResponse(const Context& ctx,
                                                                                const std::string& id,
                                                                                const std::string& deployment_id,
                                                                                const std::string& kind) const {
  http::Values q;
  q.Add("deploymentId", deployment_id);
  q.Add("kind", kind);
  return Call<std::monostate>(
      ctx, "POST", "/api/v1/admin/target-groups/" + http::PathEscape(id) + "/unlink?" + q.Encode(), std::nullopt, 200);
}
Result<Response<ListTargetRoutesResponse>> Client::AdminListTargetRoutesWithResponse(const Context& ctx,
                                                                                     const std::string& id) const {
  return Call<ListTargetRoutesResponse>(ctx, "GET", "/api/v1/admin/target-groups/" + http::PathEscape(id) + "/routes",
                                        std::nullopt, 200);
}
Result<Response<ListAccessRulesResponse>> Client::UserListAccessRulesWithResponse(const Context& ctx) const {
  return Call<ListAccessRulesResponse>(ctx, "GET", "/api/v1/access-rules", std::nullopt, 200);
}
Result<Response<std::vector<LookupAccessRule>>> Client::UserLookupAccessRuleWithResponse(
    const Context& ctx, const std::string& type, const std::string& permission_set_label,
    const std::string& account_id) const {
  http::Values q;
  q.Add("type", type);
  q.Add("permissionSetArn.label", permission_set_label);
  q.Add("accountId", account_id);
  return Call<std::vector<LookupAccessRule>>(ctx, "GET", "/api/v1/access-rules/lookup?" + q.Encode(), std::nullopt,
                                             200);
}

Result<std::shared_ptr<Client>> New(const Context& ctx, const std::string& api_url, const std::string& context_name,
                                    const std::optional<oidc::Config>& oauth, std::vector<ClientOption> opts) {
  ClientOpts o;
  o.APIURL = api_url;
  for (auto& f : opts) f(o);
  auto store = std::make_shared<vx::tokenstore::Storage>(tokenstore::ForContext(context_name, o.Keyring));
  auto token = store->Token();
  if (!token) return Fail(GetStarted(token.error(), o.LoginHint, ""));
  std::shared_ptr<oauth2::TokenSource> src = store;
  if (oauth) {
    auto refresh = std::make_shared<oidc::RefreshTokenSource>(ctx, http::DefaultClient(), *oauth, token->refresh_token);
    src = std::make_shared<tokenstore::NotifyRefreshTokenSource>(
        refresh, *token, [store](const oauth2::Token& t) { return store->Save(t); });
  }
  auto auth = std::make_shared<AuthTransport>(src, http::DefaultClient());
  return std::make_shared<Client>(o.APIURL, std::make_shared<ErrorHandlingClient>(auth, o.LoginHint));
}

Result<std::shared_ptr<Client>> FromConfig(const Context& ctx, const config::Config& cfg,
                                           std::vector<ClientOption> opts) {
  auto cur = cfg.Current();
  if (!cur) return Fail(cur.error());
  if (!cur->APIURL.empty()) return New(ctx, cur->APIURL, cfg.CurrentContext, std::nullopt, std::move(opts));
  auto ex = config::FetchExports(ctx, cur->DashboardURL);
  if (!ex) return Fail(ex.error());
  return New(ctx, ex->APIURL, cfg.CurrentContext, OAuthConfig(*ex), std::move(opts));
}

}  // namespace vx::oss::client
