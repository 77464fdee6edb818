// OAuth 2.0 client pieces on top of the token record of lib/oauth2: the
// client configuration, the authorization URL, the token endpoint call
// (code exchange and refresh-token grant), and the token sources that
// reuse a token until it expires and refresh it then.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "lib/oauth2/token.h"

namespace vx::oidc {

// How the client authenticates at the token endpoint.
enum class AuthStyle {
  AutoDetect,  // HTTP Basic first; the form parameters if the server refuses that
  InHeader,    // client_secret_basic
  InParams     // client_secret_post
};

struct Endpoint {
  std::string auth_url;
  std::string token_url;
  AuthStyle auth_style = AuthStyle::AutoDetect;
};

struct Config {
  std::string client_id;
  std::string client_secret;
  Endpoint endpoint;
  std::string redirect_url;
  std::vector<std::string> scopes;
};

// The authorization endpoint with response_type=code, client_id,
// redirect_uri, scope, state and the extra parameters, form-encoded.
std::string AuthCodeURL(const Config& cfg, const std::string& state, const http::Values& extra = {});

// Calls the token endpoint with the grant parameters; decodes JSON and form
// answers. Errors never quote secrets; an OAuth error answer reads
// `oauth2: "invalid_grant" "description"`.
Result<oauth2::Token> RetrieveToken(const Context& ctx, http::Doer& http, const Config& cfg, http::Values params,
                                    std::chrono::milliseconds timeout = {});
// The authorization-code grant.
Result<oauth2::Token> Exchange(const Context& ctx, http::Doer& http, const Config& cfg, const std::string& code,
                               std::chrono::milliseconds timeout = {});

// Always the same token.
class StaticTokenSource : public oauth2::TokenSource {
 public:
  explicit StaticTokenSource(oauth2::Token t) : t_(std::move(t)) {}
  Result<oauth2::Token> Token() override { return t_; }

 private:
  oauth2::Token t_;
};

// Hands out the held token while it is valid (kExpiryDelta early), else asks
// the inner source and holds its answer. Safe for concurrent use.
class ReuseTokenSource : public oauth2::TokenSource {
 public:
  ReuseTokenSource(std::optional<oauth2::Token> initial, std::shared_ptr<oauth2::TokenSource> inner,
                   Clock& clock = SystemClock())
      : t_(std::move(initial)), inner_(std::move(inner)), clock_(clock) {}
  Result<oauth2::Token> Token() override;

 private:
  std::mutex mu_;
  std::optional<oauth2::Token> t_;
  std::shared_ptr<oauth2::TokenSource> inner_;
  Clock& clock_;
};

// Obtains new tokens with the refresh-token grant. The refresh token of an
// answer replaces the held one; an answer without one keeps it.
class RefreshTokenSource : public oauth2::TokenSource {
 public:
  RefreshTokenSource(Context ctx, std::shared_ptr<http::Doer> http, Config cfg, std::string refresh_token)
      : ctx_(std::move(ctx)), http_(std::move(http)), cfg_(std::move(cfg)), refresh_token_(std::move(refresh_token)) {}
  Result<oauth2::Token> Token() override;

 private:
  std::mutex mu_;
  Context ctx_;
  std::shared_ptr<http::Doer> http_;
  Config cfg_;
  std::string refresh_token_;
};

// The usual pairing: reuse `t` until it expires, then refresh it.
std::shared_ptr<oauth2::TokenSource> NewTokenSource(Context ctx, std::shared_ptr<http::Doer> http, Config cfg,
                                                    oauth2::Token t, Clock& clock = SystemClock());

}  // namespace vx::oidc
