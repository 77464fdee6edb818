#include "lib/oidc/provider.h"

#include <algorithm>

#include <fmt/format.h>

#include "lib/oidc/json_fields.h"

namespace vx::oidc {

namespace {

using internal::Str;

std::vector<std::string> Strs(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

std::optional<oauth2::Time> NumericDate(const nlohmann::json& claims, const char* key) {
  auto it = claims.find(key);
  if (it == claims.end() || !it->is_number()) return std::nullopt;
  double secs = it->get<double>();
  if (secs < -9.2e9 || secs > 9.2e9) return std::nullopt;
  return oauth2::Time(std::chrono::duration_cast<oauth2::Time::duration>(std::chrono::duration<double>(secs)));
}

std::string FormatUTC(oauth2::Time t) { return oauth2::FormatTime(t); }

}  // namespace

Result<ProviderMetadata> ParseMetadata(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("oidc: failed to decode provider discovery object");
  ProviderMetadata m;
  m.issuer = Str(j, "issuer");
  m.authorization_endpoint = Str(j, "authorization_endpoint");
  m.token_endpoint = Str(j, "token_endpoint");
  m.jwks_uri = Str(j, "jwks_uri");
  m.userinfo_endpoint = Str(j, "userinfo_endpoint");
  m.id_token_signing_alg_values_supported = Strs(j, "id_token_signing_alg_values_supported");
  m.token_endpoint_auth_methods_supported = Strs(j, "token_endpoint_auth_methods_supported");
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
  std::string kid = Str(jws.header, "kid");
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
  std::string alg = Str(jws->header, "alg");
  std::vector<std::string> algs = cfg_.algorithms.empty() ? std::vector<std::string>{"RS256"} : cfg_.algorithms;
  if (std::find(algs.begin(), algs.end(), alg) == algs.end())
    return Fail(fmt::format("oidc: id token signed with unsupported algorithm, expected {} got \"{}\"",
                            fmt::join(algs, ", "), alg));
  const auto& c = jws->payload;
  IDToken t;
  t.claims = c;
  t.issuer = Str(c, "iss");
  t.subject = Str(c, "sub");
  t.nonce = Str(c, "nonce");
  if (auto it = c.find("aud"); it != c.end()) {
    if (it->is_string()) t.audience.push_back(it->get<std::string>());
    else t.audience = Strs(c, "aud");
  }
  if (t.issuer != issuer_)
    return Fail(
        fmt::format("oidc: id token issued by a different provider, expected \"{}\" got \"{}\"", issuer_, t.issuer));
  if (std::find(t.audience.begin(), t.audience.end(), cfg_.client_id) == t.audience.end())
    return Fail(fmt::format("oidc: expected audience \"{}\" got [{}]", cfg_.client_id, fmt::join(t.audience, " ")));
  Clock& clock = cfg_.clock ? *cfg_.clock : SystemClock();
  auto now = clock.Now();
  auto exp = NumericDate(c, "exp");
  if (!exp) return Fail("oidc: id token has no valid expiry");
  t.expiry = *exp;
  if (now > t.expiry) return Fail(fmt::format("oidc: token is expired (Token Expiry: {})", FormatUTC(t.expiry)));
  if (auto iat = NumericDate(c, "iat")) {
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
  auto tok = Exchange(ctx, *http_, oauth_, code, cfg_.request_timeout);
  if (!tok) return Fail(tok.error());
  std::string raw = tok->Extra("id_token");
  if (raw.empty()) return Fail("id_token missing");
  auto id = verifier_->Verify(ctx, raw);
  if (!id) return Fail(id.error());
  return Tokens{std::move(*tok), std::move(*id)};
}

}  // namespace vx::oidc
