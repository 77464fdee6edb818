// Client certificates that `vx kube credentials --cache` keeps for kubectl
// in the credential store: one item, "kubecredentials", holding an entry per
// organization, cluster and role. An entry is handed out again only to the
// login that obtained it, until five minutes before the certificate
// expires, and never twice to the same kubectl process: kubectl keeps a
// credential for as long as it runs and asks again only when the API server
// refused it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/keyring/keyring.h"
#include "lib/oauth2/token.h"
#include "pkg/tokenstore/tokenstore.h"

namespace vx::tokenstore {

inline constexpr std::string_view kKubeCredentialsKey = "kubecredentials";
// A cached certificate is not handed out this close to its expiry.
inline constexpr std::chrono::minutes kKubeCredentialMargin{5};
// How many kubectl processes an entry remembers having been handed to.
inline constexpr size_t kKubeCredentialCallers = 8;

struct KubeCredential {
  std::string cert_pem{};
  std::string key_pem{};
  std::chrono::system_clock::time_point not_after{};  // the certificate's own expiry
  std::string login{};                                // LoginFingerprint of the token it was issued with
  std::vector<std::string> served_to{};               // callers it was handed to, oldest first

  bool operator==(const KubeCredential&) const = default;
};
// By KubeCredentialKey.
using KubeCredentials = std::map<std::string, KubeCredential>;

std::string KubeCredentialKey(std::string_view org, std::string_view cluster, std::string_view role);

// Tells tokens apart without keeping them twice.
std::string LoginFingerprint(const oauth2::Token& t);

std::string EncodeKubeCredentials(const KubeCredentials& c);
// Anything unreadable counts as nothing cached.
KubeCredentials DecodeKubeCredentials(std::string_view json);

// The entry to hand to `caller` (empty: a caller that is not kubectl), or
// nullptr when a new certificate is needed.
const KubeCredential* ReusableKubeCredential(const KubeCredentials& c, const std::string& key, const std::string& login,
                                             const std::string& caller, std::chrono::system_clock::time_point now);

// Records that `caller` was handed the entry.
void NoteServed(KubeCredential& e, const std::string& caller);

// Drops entries that can no longer be handed out.
void PruneKubeCredentials(KubeCredentials& c, std::chrono::system_clock::time_point now);

// The item in an open credential store.
class KubeCredentialStore {
 public:
  explicit KubeCredentialStore(std::shared_ptr<keyring::Keyring> kr) : kr_(std::move(kr)) {}
  // Nothing stored, or nothing readable, is an empty set.
  KubeCredentials Load();
  Status Save(const KubeCredentials& c);

 private:
  std::shared_ptr<keyring::Keyring> kr_;
};

// Forgets every cached certificate (on logout and on a change of
// organization). Nothing cached is not an error.
Status DropKubeCredentials(Opts opts = {});

}  // namespace vx::tokenstore
