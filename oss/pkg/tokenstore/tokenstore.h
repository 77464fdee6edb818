// The deployment sign-in tokens: one credential-store item per context,
// "authtoken_<context>", in the store configured by VELMORA_KEYRING_*; and
// the refreshing token source that keeps the ID token in the access-token
// field (the deployment API takes the ID token as bearer token).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/base/clock.h"
#include "lib/keyring/keyring.h"
#include "lib/oauth2/token.h"
#include "pkg/tokenstore/tokenstore.h"

namespace vx::oss::tokenstore {

using vx::tokenstore::ErrNotFound;

inline const Sentinel ErrNoIDToken{"could not find id_token in authentication response"};

// "authtoken_" + context name.
std::string TokenKey(const std::string& context);

// The token store of one context.
vx::tokenstore::Storage ForContext(const std::string& context, std::shared_ptr<keyring::Keyring> kr = nullptr);

// True when the token expires before now + 5 minutes. A token without
// expiry counts as expired: its zero expiry lies before any now.
bool ShouldRefreshToken(oauth2::Time now, const oauth2::Token& t);

// The deployment's: the held token is handed out while it has an access
// token and has not expired; a fresh token's ID token goes into the
// access-token field (ErrNoIDToken without one).
vx::tokenstore::RefreshRules DeploymentRefreshRules();

// The refreshing token source with the deployment's rules.
class NotifyRefreshTokenSource : public vx::tokenstore::NotifyRefreshTokenSource {
 public:
  NotifyRefreshTokenSource(std::shared_ptr<oauth2::TokenSource> New, oauth2::Token T,
                           std::function<Status(const oauth2::Token&)> SaveToken, const Clock& clock = SystemClock())
      : vx::tokenstore::NotifyRefreshTokenSource(std::move(New), std::move(T), std::move(SaveToken), clock,
                                                 DeploymentRefreshRules()) {}
};

}  // namespace vx::oss::tokenstore
