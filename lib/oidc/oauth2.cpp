#include "lib/oidc/oauth2.h"

#include <nlohmann/json.hpp>

namespace vx::oidc {

namespace {

std::string JoinScopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// Reads an expires_in that servers send as a number or a numeric string.
std::optional<int64_t> ExpiresIn(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) {
    try {
      return std::stoll(v.get<std::string>());
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Result<oauth2::Token> ParseTokenAnswer(const http::Response& resp) {
  oauth2::Token t;
  std::string ct = resp.headers.Get("Content-Type");
  std::optional<int64_t> expires_in;
  std::string error, description;
  if (ct.find("application/x-www-form-urlencoded") != std::string::npos || ct.find("text/plain") != std::string::npos) {
    auto vals = http::Values::Parse(resp.body);
    if (!vals) return Fail(vals.error().Wrap("oauth2: cannot parse token answer"));
    for (const auto& [k, v] : vals->Items()) {
      if (k == "access_token") t.access_token = v;
      else if (k == "token_type") t.token_type = v;
      else if (k == "refresh_token") t.refresh_token = v;
      else if (k == "expires_in") expires_in = ExpiresIn(nlohmann::json(v));
      else if (k == "error") error = v;
      else if (k == "error_description") description = v;
      else t.extra[k] = v;
    }
  } else {
    nlohmann::json j = nlohmann::json::parse(resp.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      if (resp.status >= 200 && resp.status < 300) return Fail("oauth2: cannot parse token answer: not a JSON object");
    } else {
      for (auto it = j.begin(); it != j.end(); ++it) {
        const auto& v = it.value();
        const std::string& k = it.key();
        if (k == "expires_in") {
          expires_in = ExpiresIn(v);
          continue;
        }
        if (!v.is_string()) continue;
        const std::string s = v.get<std::string>();
        if (k == "access_token") t.access_token = s;
        else if (k == "token_type") t.token_type = s;
        else if (k == "refresh_token") t.refresh_token = s;
        else if (k == "error") error = s;
        else if (k == "error_description") description = s;
        else t.extra[k] = s;
      }
    }
  }
  if (resp.status < 200 || resp.status > 299 || !error.empty()) {
    std::string msg = "oauth2: cannot fetch token: " + std::to_string(resp.status);
    if (!error.empty()) {
      msg = "oauth2: \"" + error + "\"";
      if (!description.empty()) msg += " \"" + description + "\"";
    }
    return Fail(Error(msg).WithStatus(resp.status).WithCode(error));
  }
  if (t.access_token.empty()) return Fail("oauth2: server response missing access_token");
  if (expires_in && *expires_in > 0) t.expiry = std::chrono::system_clock::now() + std::chrono::seconds(*expires_in);
  return t;
}

}  // namespace

std::string AuthCodeURL(const Config& cfg, const std::string& state, const http::Values& extra) {
  http::Values v;
  v.Add("response_type", "code");
  v.Add("client_id", cfg.client_id);
  if (!cfg.redirect_url.empty()) v.Add("redirect_uri", cfg.redirect_url);
  if (!cfg.scopes.empty()) v.Add("scope", JoinScopes(cfg.scopes));
  if (!state.empty()) v.Add("state", state);
  for (const auto& [k, val] : extra.Items()) v.Set(k, val);
  std::string base = cfg.endpoint.auth_url;
  return base + (base.find('?') == std::string::npos ? "?" : "&") + v.Encode();
}

Result<oauth2::Token> RetrieveToken(const Context& ctx, http::Doer& http, const Config& cfg, http::Values params,
                                    std::chrono::milliseconds timeout) {
  auto attempt = [&](bool in_header) -> Result<oauth2::Token> {
    http::Values form = params;
    http::Request req;
    req.method = "POST";
    req.url = cfg.endpoint.token_url;
    req.timeout = timeout;
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    req.headers.Set("Accept", "application/json");
    if (in_header) {
      // RFC 6749 2.3.1: both parts form-encoded before the Basic encoding.
      req.headers.Set("Authorization",
                      http::BasicAuth(http::QueryEscape(cfg.client_id), http::QueryEscape(cfg.client_secret)));
    } else {
      form.Set("client_id", cfg.client_id);
      if (!cfg.client_secret.empty()) form.Set("client_secret", cfg.client_secret);
    }
    req.body = form.Encode();
    auto resp = http.Do(ctx, std::move(req));
    if (!resp) return Fail(resp.error());
    return ParseTokenAnswer(*resp);
  };
  switch (cfg.endpoint.auth_style) {
    case AuthStyle::InHeader: return attempt(true);
    case AuthStyle::InParams: return attempt(false);
    case AuthStyle::AutoDetect: break;
  }
  auto first = attempt(true);
  if (first || first.error().FindStatus() == 0) return first;
  int st = first.error().FindStatus();
  if (st != 400 && st != 401) return first;
  auto second = attempt(false);
  if (second) return second;
  return first;
}

Result<oauth2::Token> Exchange(const Context& ctx, http::Doer& http, const Config& cfg, const std::string& code,
                               std::chrono::milliseconds timeout) {
  http::Values v;
  v.Add("grant_type", "authorization_code");
  v.Add("code", code);
  if (!cfg.redirect_url.empty()) v.Add("redirect_uri", cfg.redirect_url);
  return RetrieveToken(ctx, http, cfg, std::move(v), timeout);
}

Result<oauth2::Token> ReuseTokenSource::Token() {
  std::lock_guard lk(mu_);
  if (t_ && t_->Valid(clock_.Now())) return *t_;
  if (!inner_) return Fail("oauth2: token expired and no token source to renew it");
  auto t = inner_->Token();
  if (!t) return t;
  t_ = *t;
  return t;
}

Result<oauth2::Token> RefreshTokenSource::Token() {
  std::lock_guard lk(mu_);
  if (refresh_token_.empty()) return Fail("oauth2: token expired and refresh token is not set");
  http::Values v;
  v.Add("grant_type", "refresh_token");
  v.Add("refresh_token", refresh_token_);
  auto t = RetrieveToken(ctx_, *http_, cfg_, std::move(v));
  if (!t) return t;
  if (t->refresh_token.empty()) t->refresh_token = refresh_token_;
  else refresh_token_ = t->refresh_token;
  return t;
}

std::shared_ptr<oauth2::TokenSource> NewTokenSource(Context ctx, std::shared_ptr<http::Doer> http, Config cfg,
                                                    oauth2::Token t, Clock& clock) {
  auto refresh = std::make_shared<RefreshTokenSource>(std::move(ctx), std::move(http), std::move(cfg), t.refresh_token);
  return std::make_shared<ReuseTokenSource>(std::move(t), std::move(refresh), clock);
}

}  // namespace vx::oidc
