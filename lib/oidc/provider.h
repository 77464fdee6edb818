// OpenID Connect relying party: discovery with the exact issuer check, the
// authorization redirect, the code exchange (client id and secret as client
// authentication) and the ID token check against the provider's key set.
//
//   auto rp = oidc::RelyingParty::New(ctx, {.issuer = "https://auth.example/", ...});
//   std::string url = rp->AuthURL(state, extra);          // redirect the browser here
//   auto tokens = rp->CodeExchange(ctx, code);            // token + verified ID token
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/http/client.h"
#include "lib/oauth2/token.h"
#include "lib/oidc/device.h"
#include "lib/oidc/jws.h"
#include "lib/oidc/oauth2.h"

namespace vx::oidc {

struct ProviderMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
  std::string userinfo_endpoint;
  std::string device_authorization_endpoint;  // empty: no device sign-in (RFC 8628)
  std::vector<std::string> id_token_signing_alg_values_supported;
  std::vector<std::string> token_endpoint_auth_methods_supported;
};

// GET <issuer without its trailing "/">/.well-known/openid-configuration and
// require the document's issuer to equal `issuer` exactly.
Result<ProviderMetadata> Discover(const Context& ctx, http::Doer& http, const std::string& issuer,
                                  std::chrono::milliseconds timeout = {});
// Decodes a discovery document (exposed for the fuzzer).
Result<ProviderMetadata> ParseMetadata(std::string_view json);

struct IDToken {
  std::string issuer;
  std::string subject;
  std::vector<std::string> audience;
  oauth2::Time expiry{};
  oauth2::Time issued_at{};
  std::string nonce;
  nlohmann::json claims;
};

struct VerifierConfig {
  std::string client_id;
  // Algorithms accepted; empty means those the provider lists, else RS256.
  std::vector<std::string> algorithms;
  // How far in the future an issued-at time may lie.
  std::chrono::seconds issued_at_skew{5};
  Clock* clock = nullptr;  // SystemClock() when null
};

// The provider's signing keys, fetched on first use and again when a token
// names a key id that is not known yet.
class KeySet {
 public:
  KeySet(std::shared_ptr<http::Doer> http, std::string jwks_uri, std::chrono::milliseconds timeout)
      : http_(std::move(http)), uri_(std::move(jwks_uri)), timeout_(timeout) {}
  Status Verify(const Context& ctx, const JWS& jws);

 private:
  Status Fetch(const Context& ctx);
  std::mutex mu_;
  std::shared_ptr<http::Doer> http_;
  std::string uri_;
  std::chrono::milliseconds timeout_;
  std::vector<JWK> keys_;
  bool fetched_ = false;
};

class IDTokenVerifier {
 public:
  IDTokenVerifier(std::string issuer, std::shared_ptr<KeySet> keys, VerifierConfig cfg)
      : issuer_(std::move(issuer)), keys_(std::move(keys)), cfg_(std::move(cfg)) {}
  // Checks signature, issuer, audience, expiry and issued-at.
  Result<IDToken> Verify(const Context& ctx, const std::string& raw) const;

 private:
  std::string issuer_;
  std::shared_ptr<KeySet> keys_;
  VerifierConfig cfg_;
};

inline const Sentinel ErrNoDeviceSignIn{"the identity provider offers no device sign-in"};

struct RelyingPartyConfig {
  std::string issuer;
  std::string client_id;
  std::string client_secret;
  std::string redirect_uri;
  std::vector<std::string> scopes;
  std::chrono::seconds issued_at_skew{5};
  // Overall time-out of each request to the provider.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // Transport to the provider; a client of its own when null.
  std::shared_ptr<http::Doer> http;
  Clock* clock = nullptr;
};

struct Tokens {
  oauth2::Token token;  // access, type, refresh, expiry
  IDToken id_token;
};

class RelyingParty {
 public:
  // Performs discovery.
  static Result<std::shared_ptr<RelyingParty>> New(const Context& ctx, RelyingPartyConfig cfg);

  std::string AuthURL(const std::string& state, const http::Values& extra = {}) const;
  // Exchanges the code and verifies the returned ID token.
  Result<Tokens> CodeExchange(const Context& ctx, const std::string& code) const;

  // The device authorization grant, where the discovery document offers it
  // (else ErrNoDeviceSignIn): the codes to show the user, then the tokens
  // once the user has approved, with the ID token verified.
  Result<DeviceAuthorization> StartDeviceSignIn(const Context& ctx) const;
  Result<Tokens> FinishDeviceSignIn(const Context& ctx, const DeviceAuthorization& auth) const;

  const ProviderMetadata& Metadata() const { return meta_; }
  const Config& OAuthConfig() const { return oauth_; }
  std::shared_ptr<http::Doer> HTTP() const { return http_; }

 private:
  RelyingParty() = default;
  // The token with its ID token checked.
  Result<Tokens> Verified(const Context& ctx, Result<oauth2::Token> tok) const;
  RelyingPartyConfig cfg_;
  ProviderMetadata meta_;
  Config oauth_;
  std::shared_ptr<http::Doer> http_;
  std::shared_ptr<IDTokenVerifier> verifier_;
};

}  // namespace vx::oidc
