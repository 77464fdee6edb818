// The sign-in token in the operating system's credential store: one item per
// user and service, its data the token's JSON. The store is configured from
// environment variables (VELMORA_CLOUD_KEYRING_* for the cloud sign-in,
// VELMORA_KEYRING_* for self-hosted deployments) and opened anew for each
// operation unless an open one is given.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/error.h"
#include "lib/keyring/keyring.h"
#include "lib/oauth2/token.h"

namespace vx::tokenstore {

inline const Sentinel ErrNotFound{"auth token not found"};

// Where a store's configuration comes from.
struct KeyringSettings {
  std::string env_prefix;        // e.g. "VELMORA_CLOUD_KEYRING_"; NAME, FILE_DIR, ... follow
  std::string default_name;      // the service name unless <prefix>NAME is set
  std::string default_file_dir;  // "~" stands for the home directory
};

// VELMORA_CLOUD_KEYRING_*, "velmora-cloud", "~/.velmora-cloud" (or
// "~/.velmora-cloud-dev" in the dev build).
KeyringSettings CloudSettings();
// VELMORA_KEYRING_*, "velmora", "~/.velmora".
KeyringSettings DeploymentSettings();

// Blanks removed, split at commas, empty names dropped.
std::vector<std::string> ParseBackends(std::string_view list);

// The credential-store configuration from the environment. Logs which
// back-ends are allowed (debug); the file back-end asks its passphrase on the
// terminal.
keyring::Config KeyringConfig(const KeyringSettings& s);

struct Opts {
  // An already-open store; none means open one per operation.
  std::shared_ptr<keyring::Keyring> Keyring;
};

// Items holding a token's JSON.
class vxKeyring {
 public:
  explicit vxKeyring(Opts opts = {}, KeyringSettings settings = CloudSettings());

  Status Store(const std::string& key, const oauth2::Token& value);
  // Errors come back unchanged, keyring::ErrKeyNotFound included.
  Result<oauth2::Token> Retrieve(const std::string& key);
  Status Clear(const std::string& key);

 private:
  Result<std::shared_ptr<keyring::Keyring>> Open();

  Opts opts_;
  KeyringSettings settings_;
};

inline constexpr std::string_view kAuthTokenKey = "authtoken";

// The stored token, and a token source for HTTP clients. Self-hosted
// deployments use DeploymentSettings() and the key "authtoken_<context>".
class Storage : public oauth2::TokenSource {
 public:
  explicit Storage(Opts opts = {}, KeyringSettings settings = CloudSettings(),
                   std::string key = std::string(kAuthTokenKey));

  // ErrNotFound when nothing is stored; other failures read
  // "keyring error: <cause>".
  Result<oauth2::Token> Token() override;
  Status Save(const oauth2::Token& t);
  // Removing a missing token is keyring::ErrKeyNotFound.
  Status Clear();

 private:
  vxKeyring keyring_;
  std::string key_;
};

// The two choices a refreshing token source makes.
struct RefreshRules {
  // True when the held token is handed out as it is.
  std::function<bool(const oauth2::Token& held, oauth2::Time now)> use_held;
  // The token kept and saved for a fresh one from New (an error keeps the
  // held one and saves nothing).
  std::function<Result<oauth2::Token>(oauth2::Token fresh)> adopt;
};

// The cloud sign-in's: the held token is handed out while its expiry lies in
// the past (which includes having no expiry); a fresh token is kept as it is.
RefreshRules CloudRefreshRules();

// Hands out the token it holds while the rules say so; otherwise asks New,
// keeps and saves the adopted result. The save error, if any, is returned
// instead of the token.
class NotifyRefreshTokenSource : public oauth2::TokenSource {
 public:
  NotifyRefreshTokenSource(std::shared_ptr<oauth2::TokenSource> New, oauth2::Token T,
                           std::function<Status(const oauth2::Token&)> SaveToken, const Clock& clock = SystemClock(),
                           RefreshRules rules = CloudRefreshRules());
  Result<oauth2::Token> Token() override;

 private:
  std::shared_ptr<oauth2::TokenSource> new_;
  std::mutex mu_;
  oauth2::Token t_;
  std::function<Status(const oauth2::Token&)> save_;
  const Clock& clock_;
  RefreshRules rules_;
};

}  // namespace vx::tokenstore
