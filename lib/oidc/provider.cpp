#include "lib/oidc/provider.h"

#include <algorithm>

#include <fmt/format.h>

#include "lib/json/record.h"

namespace vx::oidc {

using json::Field;
using json::kLenient;

// Discovery documents and ID token claims are read leniently (a field that
// is absent or of another type reads as empty); the checks below decide
// what must be there.
constexpr auto FieldsOf(const ProviderMetadata*) {
  using M = ProviderMetadata;
  return std::tuple{Field("issuer", &M::issuer),
                    Field("authorization_endpoint", &M::authorization_endpoint),
                    Field("token_endpoint", &M::token_endpoint),
                    Field("jwks_uri", &M::jwks_uri),
                    Field("userinfo_endpoint", &M::userinfo_endpoint),
                    Field("device_authorization_endpoint", &M::device_authorization_endpoint),
                    Field("id_token_signing_alg_values_supported", &M::id_token_signing_alg_values_supported),
                    Field("token_endpoint_auth_methods_supported", &M::token_endpoint_auth_methods_supported)};
}

namespace {

struct Claims {
  std::string iss, sub, nonce;
  nlohmann::json aud, exp, iat;  // a text or a list; NumericDates
};
constexpr auto FieldsOf(const Claims*) {
  return std::tuple{Field("iss", &Claims::iss), Field("sub", &Claims::sub), Field("nonce", &Claims::nonce),
                    Field("aud", &Claims::aud), Field("exp", &Claims::exp), Field("iat", &Claims::iat)};
}

std::optional<oauth2::Time> NumericDate(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  double secs = v.get<double>();
  if (secs < -9.2e9 || secs > 9.2e9) return std::nullopt;
  return oauth2::Time(std::chrono::duration_cast<oauth2::Time::duration>(std::chrono::duration<double>(secs)));
}

std::string FormatUTC(oauth2::Time t) { return oauth2::FormatTime(t); }

}  // namespace

Result<ProviderMetadata> ParseMetadata(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("oidc: failed to decode provider discovery object");
  ProviderMetadata m;
  json::DecodeInto(j, m, kLenient);
  return m;
}

Result<ProviderMetadata> Discover(const Context& ctx, http::Doer& http, const std::string& issuer,
                                  std::chrono::milliseconds timeout) {
  std::string base = issuer;
  if (!base.empty() && base.back() == '/') base.pop_back();
  http::Request req;
  req.url = base + "/.well-known/openid-configuration";
  req.timeout = timeout;
  req.headers.Set("Accept", "application/json");
  auto resp = http.Do(ctx, std::move(req));
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(fmt::format("oidc: discovery answered {}", resp->status));
  auto m = ParseMetadata(resp->body);
  if (!m) return m;
  if (m->issuer != issuer)
    return Fail(fmt::format("issuer does not match: expected \"{}\", got \"{}\"", issuer, m->issuer));
  if (m->authorization_endpoint.empty() || m->token_endpoint.empty() || m->jwks_uri.empty())
    return Fail("oidc: discovery document lacks the authorization, token or key set endpoint");
  return m;
}

Status KeySet::Fetch(const Context& ctx) {
  http::Request req;
  req.url = uri_;
  req.timeout = timeout_;
  req.headers.Set("Accept", "application/json");
  auto resp = http_->Do(ctx, std::move(req));
  if (!resp) return Fail(resp.error().Wrap("oidc: fetching keys"));
  if (resp->status != 200) return Fail(fmt::format("oidc: fetching keys: status {}", resp->status));
  auto keys = ParseJWKS(resp->body);
  if (!keys) return Fail(keys.error());
  keys_ = std::move(*keys);
  fetched_ = true;
  return Ok();
}

Status KeySet::Verify(const Context& ctx, const JWS& jws) {
  std::lock_guard lk(mu_);
  const std::string& kid = jws.header.kid;
  auto try_keys = [&]() -> std::optional<Status> {
    bool any = false;
    for (const auto& k : keys_) {
      if (!kid.empty() && k.kid != kid) continue;
      any = true;
      if (VerifySignature(jws, k)) return Ok();
    }
    if (any && !kid.empty()) return Status(Fail("oidc: failed to verify signature"));
    return std::nullopt;
  };
  if (fetched_) {
    if (auto st = try_keys(); st) return *st;
  }
  // Unknown key id (or first use): the provider may have rotated its keys.
  if (auto st = Fetch(ctx); !st) return st;
  if (auto st = try_keys(); st) return *st;
  return Fail("oidc: failed to verify signature: no matching key");
}

Result<IDToken> IDTokenVerifier::Verify(const Context& ctx, const std::string& raw) const {
  auto jws = ParseJWS(raw);
  if (!jws) return Fail(jws.error());
  const std::string& alg = jws->header.alg;
  std::vector<std::string> algs = cfg_.algorithms.empty() ? std::vector<std::string>{"RS256"} : cfg_.algorithms;
  if (std::find(algs.begin(), algs.end(), alg) == algs.end())
    return Fail(fmt::format("oidc: id token signed with unsupported algorithm, expected {} got \"{}\"",
                            fmt::join(algs, ", "), alg));
  const auto& c = jws->payload;
  Claims claims;
  json::DecodeInto(c, claims, kLenient);
  IDToken t;
  t.claims = c;
  t.issuer = claims.iss;
  t.subject = claims.sub;
  t.nonce = claims.nonce;
  if (claims.aud.is_string()) t.audience.push_back(claims.aud.get<std::string>());
  else json::DecodeInto(claims.aud, t.audience, kLenient);
  if (t.issuer != issuer_)
    return Fail(
        fmt::format("oidc: id token issued by a different provider, expected \"{}\" got \"{}\"", issuer_, t.issuer));
  if (std::find(t.audience.begin(), t.audience.end(), cfg_.client_id) == t.audience.end())
    return Fail(fmt::format("oidc: expected audience \"{}\" got [{}]", cfg_.client_id, fmt::join(t.audience, " ")));
  Clock& clock = cfg_.clock ? *cfg_.clock : SystemClock();
  auto now = clock.Now();
  auto exp = NumericDate(claims.exp);
  if (!exp) return Fail("oidc: id token has no valid expiry");
  t.expiry = *exp;
  if (now > t.expiry) return Fail(fmt::format("oidc: token is expired (Token Expiry: {})", FormatUTC(t.expiry)));
  if (auto iat = NumericDate(claims.iat)) {
    t.issued_at = *iat;
    if (t.issued_at > now + cfg_.issued_at_skew)
      return Fail(
          fmt::format("oidc: current time {} before the issued-at time {}", FormatUTC(now), FormatUTC(t.issued_at)));
  }
  if (auto st = keys_->Verify(ctx, *jws); !st) return Fail(st.error());
  return t;
}

Result<std::shared_ptr<RelyingParty>> RelyingParty::New(const Context& ctx, RelyingPartyConfig cfg) {
  std::shared_ptr<RelyingParty> rp(new RelyingParty());
  rp->http_ = cfg.http;
  if (!rp->http_) {
    http::ClientOptions o;
    o.timeout = cfg.request_timeout;
    rp->http_ = std::make_shared<http::Client>(o);
  }
  auto meta = Discover(ctx, *rp->http_, cfg.issuer, cfg.request_timeout);
  if (!meta) return Fail(meta.error());
  rp->meta_ = std::move(*meta);
  rp->oauth_.client_id = cfg.client_id;
  rp->oauth_.client_secret = cfg.client_secret;
  rp->oauth_.redirect_url = cfg.redirect_uri;
  rp->oauth_.scopes = cfg.scopes;
  rp->oauth_.endpoint.auth_url = rp->meta_.authorization_endpoint;
  rp->oauth_.endpoint.token_url = rp->meta_.token_endpoint;
  const auto& methods = rp->meta_.token_endpoint_auth_methods_supported;
  auto supports = [&](const char* m) { return std::find(methods.begin(), methods.end(), m) != methods.end(); };
  if (!methods.empty() && !supports("client_secret_basic") && supports("client_secret_post"))
    rp->oauth_.endpoint.auth_style = AuthStyle::InParams;
  else rp->oauth_.endpoint.auth_style = AuthStyle::AutoDetect;
  auto keys = std::make_shared<KeySet>(rp->http_, rp->meta_.jwks_uri, cfg.request_timeout);
  VerifierConfig vc;
  vc.client_id = cfg.client_id;
  vc.algorithms = rp->meta_.id_token_signing_alg_values_supported;
  std::erase(vc.algorithms, "none");
  vc.issued_at_skew = cfg.issued_at_skew;
  vc.clock = cfg.clock;
  rp->verifier_ = std::make_shared<IDTokenVerifier>(cfg.issuer, std::move(keys), vc);
  rp->cfg_ = std::move(cfg);
  return rp;
}

std::string RelyingParty::AuthURL(const std::string& state, const http::Values& extra) const {
  return AuthCodeURL(oauth_, state, extra);
}

Result<Tokens> RelyingParty::CodeExchange(const Context& ctx, const std::string& code) const {
  return Verified(ctx, Exchange(ctx, *http_, oauth_, code, cfg_.request_timeout));
}

Result<Tokens> RelyingParty::Verified(const Context& ctx, Result<oauth2::Token> tok) const {
  if (!tok) return Fail(tok.error());
  std::string raw = tok->Extra("id_token");
  if (raw.empty()) return Fail("id_token missing");
  auto id = verifier_->Verify(ctx, raw);
  if (!id) return Fail(id.error());
  return Tokens{std::move(*tok), std::move(*id)};
}

Result<DeviceAuthorization> RelyingParty::StartDeviceSignIn(const Context& ctx) const {
  if (meta_.device_authorization_endpoint.empty()) return Fail(ErrNoDeviceSignIn);
  return RequestDeviceCode(ctx, *http_, oauth_, meta_.device_authorization_endpoint, cfg_.request_timeout);
}

Result<Tokens> RelyingParty::FinishDeviceSignIn(const Context& ctx, const DeviceAuthorization& auth) const {
  Clock& clock = cfg_.clock ? *cfg_.clock : SystemClock();
  return Verified(ctx, PollDeviceToken(ctx, *http_, oauth_, auth, clock, cfg_.request_timeout));
}

}  // namespace vx::oidc
