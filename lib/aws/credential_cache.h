// Temporary credentials kept on disk between commands, so that a sequence of
// commands assumes a role (and asks for its MFA code) once per session: one
// file per key under ~/.aws/vx/cache, readable by the owner only, used until
// fifteen minutes before the credentials expire.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/aws/credentials.h"
#include "lib/base/clock.h"

namespace vx::aws {

// The default directory, "~/.aws/vx/cache" expanded.
std::string DefaultCredentialCacheDir();

// The file for a key: the SHA-1 of the key's compact JSON (keys sorted).
std::string CredentialCachePath(const std::string& dir, const nlohmann::json& key);

// The cached credentials when the file exists, parses, and its credentials
// are valid for fifteen more minutes.
std::optional<Credentials> ReadCachedCredentials(const std::string& path, const Clock& clock);
// Writes credentials that expire; others are not worth caching. A failure
// only costs a fresh call next time, so it is reported to `debug` alone.
void WriteCachedCredentials(const std::string& path, const Credentials& c,
                            const std::function<void(const std::string&)>& debug = nullptr);

// Wraps a provider with the file cache at `path`; `source` names the
// credentials in messages whether they came from the file or the inner
// provider.
std::shared_ptr<CredentialsProvider> NewFileCachedProvider(std::shared_ptr<CredentialsProvider> inner, std::string path,
                                                           std::string source, Clock* clock,
                                                           std::function<void(const std::string&)> debug = nullptr);

}  // namespace vx::aws
