#include "pkg/tokenstore/kube_credentials.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "pesk/pesklog/log.h"

namespace vx::tokenstore {

namespace {

using json = nlohmann::json;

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

std::string EncodeKubeCredentials(const KubeCredentials& c) {
  json entries = json::object();
  for (const auto& [key, e] : c) {
    entries[key] = {{"cert", e.cert_pem},
                    {"key", e.key_pem},
                    {"notAfter", Seconds(e.not_after)},
                    {"login", e.login},
                    {"servedTo", e.served_to}};
  }
  return json{{"entries", entries}}.dump();
}

KubeCredentials DecodeKubeCredentials(std::string_view text) {
  KubeCredentials out;
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("entries") || !doc["entries"].is_object()) return out;
  for (const auto& [key, v] : doc["entries"].items()) {
    if (!v.is_object()) continue;
    auto text_of = [&](const char* k) { return v.contains(k) && v[k].is_string() ? v[k].get<std::string>() : ""; };
    KubeCredential e{.cert_pem = text_of("cert"), .key_pem = text_of("key"), .login = text_of("login")};
    if (!v.contains("notAfter") || !v["notAfter"].is_number_integer()) continue;
    e.not_after = std::chrono::system_clock::time_point(std::chrono::seconds(v["notAfter"].get<int64_t>()));
    if (v.contains("servedTo") && v["servedTo"].is_array()) {
      for (const auto& s : v["servedTo"]) {
        if (s.is_string()) e.served_to.push_back(s.get<std::string>());
      }
    }
    if (e.cert_pem.empty() || e.key_pem.empty() || e.login.empty()) continue;
    out.emplace(key, std::move(e));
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
