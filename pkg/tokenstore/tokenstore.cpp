#include "pkg/tokenstore/tokenstore.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "internal/build/build.h"
#include "lib/base/files.h"
#include "lib/prompt/prompt.h"
#include "pesk/pesklog/log.h"

namespace vx::tokenstore {

namespace {

bool EqualFoldTrue(const std::string& v) {
  std::string l = v;
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
  return l == "true";
}

std::string EnvOr(const std::string& name, const std::string& fallback) {
  auto v = Getenv(name.c_str());
  return v.empty() ? fallback : v;
}

}  // namespace

KeyringSettings CloudSettings() {
  return {"VELMORA_CLOUD_KEYRING_", "velmora-cloud", build::IsDev() ? "~/.velmora-cloud-dev" : "~/.velmora-cloud"};
}

KeyringSettings DeploymentSettings() { return {"VELMORA_KEYRING_", "velmora", "~/.velmora"}; }

std::vector<std::string> ParseBackends(std::string_view list) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : list) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (c == ',') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

keyring::Config KeyringConfig(const KeyringSettings& s) {
  const std::string& p = s.env_prefix;
  keyring::Config cfg;
  cfg.service_name = EnvOr(p + "NAME", s.default_name);
  cfg.keychain_name = EnvOr(p + "MACOS_KEYCHAIN_NAME", "login");
  cfg.keychain_trust_application = true;
  cfg.file_dir = ExpandHome(EnvOr(p + "FILE_DIR", s.default_file_dir));
  cfg.kwallet_app_id = cfg.service_name;
  cfg.kwallet_folder = cfg.service_name;
  cfg.libsecret_collection_name = cfg.service_name;
  cfg.pass_prefix = cfg.service_name;
  cfg.wincred_prefix = cfg.service_name;
  cfg.debug = EqualFoldTrue(Getenv((p + "DEBUG").c_str()));
  cfg.debug_sink = [](const std::string& line) { pesk::Logf("%s", line); };
  std::string dir = cfg.file_dir;
  cfg.file_password = [dir]() -> Result<std::string> {
    // Asked once per run and directory: a command opens the store to read
    // the token and again to save a refreshed one.
    static std::mutex mu;
    static std::map<std::string, std::string> answered;
    std::lock_guard lk(mu);
    if (auto it = answered.find(dir); it != answered.end()) return it->second;
    auto pass = prompt::Password(pesk::Sprintf("Enter passphrase to unlock %q", {dir}));
    if (pass) answered[dir] = *pass;
    return pass;
  };

  if (HasEnv((p + "ALLOWED_BACKENDS").c_str())) {
    cfg.allowed_backends = ParseBackends(Getenv((p + "ALLOWED_BACKENDS").c_str()));
    pesk::Debugw("setting allowed keyring backends", "backends", cfg.allowed_backends);
  } else {
    cfg.allowed_backends = keyring::AvailableBackends(cfg);
    pesk::Debugw("setting default keyring backends", "backends", cfg.allowed_backends);
  }
  return cfg;
}

vxKeyring::vxKeyring(Opts opts, KeyringSettings settings) : opts_(std::move(opts)), settings_(std::move(settings)) {}

Result<std::shared_ptr<keyring::Keyring>> vxKeyring::Open() {
  if (opts_.Keyring) {
    pesk::Debugf("existing keyring has been set: returning");
    return opts_.Keyring;
  }
  auto kr = keyring::Open(KeyringConfig(settings_));
  if (!kr) return Fail(kr.error().Wrap("opening keyring"));
  return std::shared_ptr<keyring::Keyring>(std::move(*kr));
}

namespace {
// A store that could not be unlocked counts as one that could not be opened.
Error OpFailure(const Error& e) { return keyring::IsUnlockFailure(e) ? e.Wrap("opening keyring") : e; }
}  // namespace

Status vxKeyring::Store(const std::string& key, const oauth2::Token& value) {
  auto kr = Open();
  if (!kr) return Fail(kr.error());
  if (auto st = (*kr)->Set({.key = key, .data = oauth2::ToJSON(value)}); !st) return Fail(OpFailure(st.error()));
  return Ok();
}

Result<oauth2::Token> vxKeyring::Retrieve(const std::string& key) {
  auto kr = Open();
  if (!kr) return Fail(kr.error());
  auto item = (*kr)->Get(key);
  if (!item) return Fail(OpFailure(item.error()));
  return oauth2::FromJSON(item->data);
}

Status vxKeyring::Clear(const std::string& key) {
  auto kr = Open();
  if (!kr) return Fail(kr.error());
  if (auto st = (*kr)->Remove(key); !st) return Fail(OpFailure(st.error()));
  return Ok();
}

Storage::Storage(Opts opts, KeyringSettings settings, std::string key)
    : keyring_(std::move(opts), std::move(settings)), key_(std::move(key)) {}

Result<oauth2::Token> Storage::Token() {
  auto t = keyring_.Retrieve(key_);
  if (t) return t;
  if (t.error().Is(keyring::ErrKeyNotFound)) return Fail(ErrNotFound);
  return Fail(t.error().Wrap("keyring error"));
}

Status Storage::Save(const oauth2::Token& t) { return keyring_.Store(key_, t); }

Status Storage::Clear() { return keyring_.Clear(key_); }

RefreshRules CloudRefreshRules() {
  return {
      .use_held =
          [](const oauth2::Token& held, oauth2::Time now) {
            // No expiry is the zero time, which lies in the past too.
            if (held.expiry && *held.expiry >= now) return false;
            pesk::Debugf("returning cached in-memory token");
            return true;
          },
      .adopt = [](oauth2::Token fresh) -> Result<oauth2::Token> { return fresh; },
  };
}

NotifyRefreshTokenSource::NotifyRefreshTokenSource(std::shared_ptr<oauth2::TokenSource> New, oauth2::Token T,
                                                   std::function<Status(const oauth2::Token&)> SaveToken,
                                                   const Clock& clock, RefreshRules rules)
    : new_(std::move(New)), t_(std::move(T)), save_(std::move(SaveToken)), clock_(clock), rules_(std::move(rules)) {}

Result<oauth2::Token> NotifyRefreshTokenSource::Token() {
  std::lock_guard lk(mu_);
  if (rules_.use_held(t_, clock_.Now())) return t_;
  auto fresh = new_->Token();
  if (!fresh) return Fail(fresh.error());
  auto adopted = rules_.adopt(std::move(*fresh));
  if (!adopted) return Fail(adopted.error());
  t_ = std::move(*adopted);
  if (save_)
    if (auto st = save_(t_); !st) return Fail(st.error());
  return t_;
}

}  // namespace vx::tokenstore
