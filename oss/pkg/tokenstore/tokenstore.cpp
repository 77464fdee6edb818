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

Result<oauth2::Token> NotifyRefreshTokenSource::Token() {
  std::lock_guard lk(mu_);
  pesk::Debug(t_.access_token.empty() ? "Access token is empty" : "Access token is not empty");
  pesk::Debug(t_.refresh_token.empty() ? "Refresh token is empty" : "Refresh token is not empty");
  std::string expiry = oauth2::FormatTime(t_.expiry);
  if (t_.Valid(clock_.Now())) {
    pesk::Debugw("returning cached oauth2 in-memory token", "expiry", expiry);
    return t_;
  }
  pesk::Debugw("refreshing oauth2 token", "expiry", expiry);
  auto fresh = new_->Token();
  if (!fresh) return Fail(fresh.error());
  std::string id = fresh->Extra("id_token");
  if (id.empty()) return Fail(ErrNoIDToken);
  pesk::Debug("set ID token as access token");
  fresh->access_token = id;
  t_ = *fresh;
  if (auto st = save_(t_); !st) return Fail(st.error());
  return t_;
}

}  // namespace vx::oss::tokenstore
