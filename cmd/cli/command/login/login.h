// `vx login` and `vx logout`: the browser sign-in with OpenID Connect (a
// local callback server on port 18900), the organization choice, and the
// stored token and contexts.
#pragma once

#include <memory>
#include <string>

#include "cmd/cli/context.h"
#include "lib/keyring/keyring.h"

namespace vx::cmd::login {

inline constexpr const char* kClientID = "velmora_cli";
inline constexpr const char* kRedirectURI = "http://localhost:18900/auth/callback";
inline constexpr const char* kLoginURL = "http://localhost:18900/login";
inline constexpr const char* kPromptGreeting = "Welcome back!";

// The --auth-url value with one trailing "/" removed, then "/" appended.
std::string IssuerFromAuthURL(std::string auth_url);
// The client secret: $VX_OAUTH_CLIENT_SECRET when set, else the build's.
std::string ClientSecret();

struct LoginFlow {
  std::shared_ptr<keyring::Keyring> Keyring;  // none in this program

  Status LoginAction(const cli::CommandContext& c) const;
  Status LogoutAction(const cli::CommandContext& c) const;
};

}  // namespace vx::cmd::login
