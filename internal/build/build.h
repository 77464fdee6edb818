// Build-time values: the version string and the service's default endpoints.
#pragma once

#include <string_view>

namespace vx::build {

// "0.11.0" by default; "dev" marks the development variant.
std::string_view Version();
inline bool IsDev() { return Version() == "dev"; }

// Default endpoints of the service. Each is a CMake cache variable.
std::string_view ProductURL();
std::string_view DefaultAPIURL();
std::string_view DefaultAuthURL();
std::string_view DefaultRelayURL();
std::string_view DefaultK8sProxyServerAddress();  // host:8443
std::string_view DefaultPostgresHost();
std::string_view DefaultProviderRegistryURL();
std::string_view DefaultProviderRegistryBucket();
std::string_view SignUpURL();
// Seconds one call to the REST API or the relay's WorkerService may take
// (0: no limit); VX_REQUEST_TIMEOUT overrides it at run time.
int DefaultRequestTimeoutSeconds();
// The OAuth client secret of the cloud sign-in (a build setting; VX_OAUTH_CLIENT_SECRET overrides it at run time).
std::string_view DefaultOAuthClientSecret();

// The source commit and its date ("" when built outside a git checkout).
std::string_view Commit();
std::string_view BuildDate();

}  // namespace vx::build
