#include "pkg/client/transport.h"

#include <fmt/format.h>

#include "pkg/client/store.h"

namespace vx::client {

TokenTransport::TokenTransport(std::shared_ptr<http::Doer> inner, std::shared_ptr<oauth2::TokenSource> source,
                               bool cache)
    : inner_(std::move(inner)),
      source_(cache ? std::make_shared<oidc::ReuseTokenSource>(std::nullopt, std::move(source)) : std::move(source)) {}

Result<http::Response> TokenTransport::Do(const Context& ctx, http::Request req) {
  auto t = source_->Token();
  if (!t) return Fail(t.error().Wrap(http::MethodOp(req.method) + " \"" + req.url + "\""));
  req.headers.Set("Authorization", t->Type() + " " + t->access_token);
  return inner_->Do(ctx, std::move(req));
}

Result<http::Response> ErrorHandlingClient::Do(const Context& ctx, http::Request req) {
  auto resp = inner_->Do(ctx, std::move(req));
  if (!resp) {
    if (IsAuthTokenNotFound(resp.error())) return Fail(NotLoggedInError(resp.error().Text(), LoginHint));
    // An error status whose body broke off: the status is known, the
    // message the service sent is not.
    if (const auto* lost = http::AsBodyReadError(resp.error()); lost && lost->head.status >= 300)
      return Fail(lost->cause.Wrap("reading error response body"));
    return resp;
  }
  if (resp->status < 300) return resp;
  return Fail(APIError(resp->status, resp->body, LoginHint));
}

}  // namespace vx::client
