// The senders behind the REST client: the token-adding transport and the
// error-handling wrapper that turns answers of status 300 or more into
// errors (with the log-in hint on 401).
#pragma once

#include <memory>
#include <string>

#include "lib/http/client.h"
#include "lib/oauth2/token.h"
#include "lib/oidc/oauth2.h"

namespace vx::client {

// Sets "Authorization: <type> <access token>" on every request, with the
// token from a reuse-until-expiry cache over `source` (empty at first).
// A failure to get a token reads like a send error: `Get "<url>": <cause>`.
class TokenTransport : public http::Doer {
 public:
  TokenTransport(std::shared_ptr<http::Doer> inner, std::shared_ptr<oauth2::TokenSource> source, bool cache = true);
  Result<http::Response> Do(const Context& ctx, http::Request req) override;

 private:
  std::shared_ptr<http::Doer> inner_;
  std::shared_ptr<oauth2::TokenSource> source_;
};

class ErrorHandlingClient : public http::Doer {
 public:
  ErrorHandlingClient(std::shared_ptr<http::Doer> inner, std::string login_hint)
      : inner_(std::move(inner)), LoginHint(std::move(login_hint)) {}
  Result<http::Response> Do(const Context& ctx, http::Request req) override;

 private:
  std::shared_ptr<http::Doer> inner_;

 public:
  std::string LoginHint;
};

// "<text>.\nTo get started with Velmora Cloud, please run: '<hint>'"
Error NotLoggedInError(const std::string& text, const std::string& hint);
// "Velmora Cloud API returned an error (code <status>): <body>", with the
// info hint "To log in to Velmora Cloud, run: '<hint>'" on 401. The error
// carries the status (Error::Status()).
Error APIError(int status, const std::string& body, const std::string& hint);

}  // namespace vx::client
