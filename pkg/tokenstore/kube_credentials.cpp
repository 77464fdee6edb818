#include "pkg/tokenstore/kube_credentials.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "lib/json/record.h"
#include "pesk/pesklog/log.h"

namespace vx::tokenstore {

namespace {

int64_t Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string KubeCredentialKey(std::string_view org, std::string_view cluster, std::string_view role) {
  // Slugs and role names hold no "/".
  return std::string(org) + "/" + std::string(cluster) + "/" + std::string(role);
}

std::string LoginFingerprint(const oauth2::Token& t) {
  // FNV-1a over the tokens: an equality check kept inside the credential
  // store beside the certificates, never shown.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::string* part : {&t.access_token, &t.refresh_token}) {
    for (unsigned char ch : *part) {
      h ^= ch;
      h *= 0x100000001b3ULL;
    }
    h ^= 0xff;
    h *= 0x100000001b3ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = kHex[h & 0xf];
  return out;
}

namespace {

// The stored form, keys in the order they are written. It is read
// leniently: an entry without all its parts is dropped, not an error.
struct StoredCredential {
  std::string cert, key, login;
  nlohmann::json notAfter;  // whole seconds since the epoch
  std::vector<std::string> servedTo;
};
struct StoredCredentials {
  std::map<std::string, StoredCredential> entries;
};
constexpr auto FieldsOf(const StoredCredential*) {
  using json::Field;
  return std::tuple{Field("cert", &StoredCredential::cert), Field("key", &StoredCredential::key),
                    Field("login", &StoredCredential::login), Field("notAfter", &StoredCredential::notAfter),
                    Field("servedTo", &StoredCredential::servedTo)};
}
constexpr auto FieldsOf(const StoredCredentials*) {
  return std::tuple{json::Field("entries", &StoredCredentials::entries)};
}

}  // namespace

std::string EncodeKubeCredentials(const KubeCredentials& c) {
  StoredCredentials stored;
  for (const auto& [key, e] : c)
    stored.entries[key] = {e.cert_pem, e.key_pem, e.login, Seconds(e.not_after), e.served_to};
  return json::Encode(stored);
}

KubeCredentials DecodeKubeCredentials(std::string_view text) {
  StoredCredentials stored;
  json::DecodeInto(nlohmann::json::parse(text, nullptr, false), stored, json::kLenient);
  KubeCredentials out;
  for (auto& [key, v] : stored.entries) {
    if (!v.notAfter.is_number_integer() || v.cert.empty() || v.key.empty() || v.login.empty()) continue;
    out.emplace(key, KubeCredential{.cert_pem = std::move(v.cert),
                                    .key_pem = std::move(v.key),
                                    .not_after = std::chrono::system_clock::time_point(
                                        std::chrono::seconds(v.notAfter.get<int64_t>())),
                                    .login = std::move(v.login),
                                    .served_to = std::move(v.servedTo)});
  }
  return out;
}

const KubeCredential* ReusableKubeCredential(const KubeCredentials& c, const std::string& key, const std::string& login,
                                             const std::string& caller, std::chrono::system_clock::time_point now) {
  auto it = c.find(key);
  if (it == c.end()) return nullptr;
  const KubeCredential& e = it->second;
  if (e.login != login || now >= e.not_after - kKubeCredentialMargin) return nullptr;
  if (!caller.empty() && std::find(e.served_to.begin(), e.served_to.end(), caller) != e.served_to.end()) {
    return nullptr;  // this kubectl already had it and was refused
  }
  return &e;
}

void NoteServed(KubeCredential& e, const std::string& caller) {
  if (caller.empty()) return;
  e.served_to.push_back(caller);
  if (e.served_to.size() > kKubeCredentialCallers) {
    e.served_to.erase(e.served_to.begin(), e.served_to.end() - kKubeCredentialCallers);
  }
}

void PruneKubeCredentials(KubeCredentials& c, std::chrono::system_clock::time_point now) {
  std::erase_if(c, [&](const auto& kv) { return now >= kv.second.not_after - kKubeCredentialMargin; });
}

KubeCredentials KubeCredentialStore::Load() {
  auto item = kr_->Get(std::string(kKubeCredentialsKey));
  if (!item) {
    if (!item.error().Is(keyring::ErrKeyNotFound))
      pesk::Debugf("reading cached kube credentials: %s", item.error().Text());
    return {};
  }
  return DecodeKubeCredentials(item->data);
}

Status KubeCredentialStore::Save(const KubeCredentials& c) {
  if (c.empty()) {
    auto s = kr_->Remove(std::string(kKubeCredentialsKey));
    if (!s && !s.error().Is(keyring::ErrKeyNotFound)) return s;
    return Ok();
  }
  return kr_->Set({.key = std::string(kKubeCredentialsKey), .data = EncodeKubeCredentials(c)});
}

Status DropKubeCredentials(Opts opts) {
  std::shared_ptr<keyring::Keyring> kr = opts.Keyring;
  if (!kr) {
    auto opened = keyring::Open(KeyringConfig(CloudSettings()));
    if (!opened) return Fail(opened.error().Wrap("opening keyring"));
    kr = std::move(*opened);
  }
  auto s = kr->Remove(std::string(kKubeCredentialsKey));
  if (!s && !s.error().Is(keyring::ErrKeyNotFound)) return s;
  return Ok();
}

}  // namespace vx::tokenstore
