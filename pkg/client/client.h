// The authenticated REST client of Velmora Cloud.
//
//   auto c = client::New(ctx, oidc::Config{}, {client::WithAPIURL(cmd.String("api-url"))});
//   if (!c) return Fail(c.error());
//   auto resp = (*c)->ListWorkersWithResponse(ctx, org);
//   if (!resp) return Fail(resp.error());          // status >= 300 is an error here
//   if (!resp->JSON200) ...                         // no JSON answer: treat as missing
//
// New reads the stored token (a not-logged-in error with the log-in hint
// when there is none); NewWithToken sends a given token unchanged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/keyring/keyring.h"
#include "lib/oauth2/token.h"
#include "lib/oidc/oauth2.h"
#include "pkg/client/operations.h"
#include "pkg/client/store.h"
#include "pkg/client/timeout.h"
#include "pkg/client/transport.h"

namespace vx::client {

struct ClientOpts {
  std::string LoginHint = "vx login";
  std::shared_ptr<keyring::Keyring> Keyring;  // an already-open store, or none
  std::string APIURL;                         // default: the service's REST endpoint
  // Replaces the token store (tests); none means the store over Keyring.
  std::shared_ptr<TokenStore> Store;
  // Replaces the HTTP client under the transports; none means the default.
  std::shared_ptr<http::Doer> HTTP;
  // Limit of one request (0: none), for requests that set none of their own.
  std::chrono::milliseconds Timeout = RequestTimeout();
};

using Option = std::function<void(ClientOpts&)>;

Option WithAPIURL(std::string url);
Option WithLoginHint(std::string hint);
Option WithKeyring(std::shared_ptr<keyring::Keyring> kr);
Option WithTokenStore(std::shared_ptr<TokenStore> store);
Option WithHTTPDoer(std::shared_ptr<http::Doer> doer);
Option WithTimeout(std::chrono::milliseconds timeout);

// With an OAuth configuration the stored token is refreshed (and saved)
// through it once it counts as expired; without one the store is read on
// each request.
Result<std::shared_ptr<Client>> New(const Context& ctx, const std::optional<oidc::Config>& oauth,
                                    const std::vector<Option>& opts = {});
Result<std::shared_ptr<Client>> NewWithToken(const Context& ctx, const oauth2::Token& token,
                                             const std::vector<Option>& opts = {});

}  // namespace vx::client
