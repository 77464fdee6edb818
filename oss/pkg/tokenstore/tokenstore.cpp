#include "oss/pkg/tokenstore/tokenstore.h"

#include "pesk/pesklog/log.h"

namespace vx::oss::tokenstore {

std::string TokenKey(const std::string& context) { return "authtoken_" + context; }

vx::tokenstore::Storage ForContext(const std::string& context, std::shared_ptr<keyring::Keyring> kr) {
  return vx::tokenstore::Storage(vx::tokenstore::Opts{std::move(kr)}, vx::tokenstore::DeploymentSettings(),
                                 TokenKey(context));
}

bool ShouldRefreshToken(oauth2::Time now, const oauth2::Token& t) {
  // A token without expiry carries the zero time, which lies before any now.
  if (!t.expiry) return true;
  return *t.expiry < now + std::chrono::minutes(5);
}

vx::tokenstore::RefreshRules DeploymentRefreshRules() {
  return {
      .use_held =
          [](const oauth2::Token& held, oauth2::Time now) {
            pesk::Debug(held.access_token.empty() ? "Access token is empty" : "Access token is not empty");
            pesk::Debug(held.refresh_token.empty() ? "Refresh token is empty" : "Refresh token is not empty");
            std::string expiry = oauth2::FormatTime(held.expiry);
            if (held.Valid(now)) {
              pesk::Debugw("returning cached oauth2 in-memory token", "expiry", expiry);
              return true;
            }
            pesk::Debugw("refreshing oauth2 token", "expiry", expiry);
            return false;
          },
      .adopt = [](oauth2::Token fresh) -> Result<oauth2::Token> {
        std::string id = fresh.Extra("id_token");
        if (id.empty()) return Fail(ErrNoIDToken);
        pesk::Debug("set ID token as access token");
        fresh.access_token = id;
        return fresh;
      },
  };
}

}  // namespace vx::oss::tokenstore
