#include "lib/oidc/device.h"

#include <nlohmann/json.hpp>

namespace vx::oidc {

namespace {

constexpr auto kSlowDownStep = std::chrono::seconds(5);
// Intervals and lifetimes past these are the provider's mistake, not a wait.
constexpr auto kMaxInterval = std::chrono::seconds(300);
constexpr auto kMaxLifetime = std::chrono::hours(24);

std::string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<int64_t> Seconds(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<DeviceAuthorization> ParseDeviceAuthorization(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("oauth2: the device authorization answer is not a JSON object");
  if (auto e = Text(j, "error"); !e.empty()) {
    std::string msg = "oauth2: \"" + e + "\"";
    if (auto d = Text(j, "error_description"); !d.empty()) msg += " \"" + d + "\"";
    return Fail(Error(msg).WithCode(e));
  }
  DeviceAuthorization a;
  a.device_code = Text(j, "device_code");
  a.user_code = Text(j, "user_code");
  a.verification_uri = Text(j, "verification_uri");
  if (a.verification_uri.empty()) a.verification_uri = Text(j, "verification_url");  // an older draft's name
  a.verification_uri_complete = Text(j, "verification_uri_complete");
  auto expires = Seconds(j, "expires_in");
  if (a.device_code.empty() || a.user_code.empty() || a.verification_uri.empty() || !expires || *expires <= 0)
    return Fail(
        "oauth2: the device authorization answer lacks device_code, user_code, verification_uri or "
        "expires_in");
  a.expires_in = std::min<std::chrono::seconds>(std::chrono::seconds(*expires), kMaxLifetime);
  if (auto interval = Seconds(j, "interval"); interval && *interval > 0)
    a.interval = std::min<std::chrono::seconds>(std::chrono::seconds(*interval), kMaxInterval);
  return a;
}

Result<DeviceAuthorization> RequestDeviceCode(const Context& ctx, http::Doer& http, const Config& cfg,
                                              const std::string& device_endpoint, std::chrono::milliseconds timeout) {
  http::Values form;
  form.Set("client_id", cfg.client_id);
  if (!cfg.client_secret.empty()) form.Set("client_secret", cfg.client_secret);
  std::string scope;
  for (const auto& s : cfg.scopes) scope += (scope.empty() ? "" : " ") + s;
  if (!scope.empty()) form.Set("scope", scope);
  http::Request req;
  req.method = "POST";
  req.url = device_endpoint;
  req.timeout = timeout;
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Set("Accept", "application/json");
  req.body = form.Encode();
  auto resp = http.Do(ctx, std::move(req));
  if (!resp) return Fail(resp.error());
  auto a = ParseDeviceAuthorization(resp->body);
  if (!a) return Fail(a.error().WithStatus(resp->status));
  if (resp->status < 200 || resp->status > 299)
    return Fail(Error("oauth2: the device authorization endpoint answered " + std::to_string(resp->status)));
  return a;
}

Result<oauth2::Token> PollDeviceToken(const Context& ctx, http::Doer& http, const Config& cfg,
                                      const DeviceAuthorization& auth, Clock& clock,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = clock.Now() + auth.expires_in;
  // Pending answers are errors of the token endpoint: trying the other way
  // of client authentication after each would double the requests.
  Config polling = cfg;
  if (polling.endpoint.auth_style == AuthStyle::AutoDetect) polling.endpoint.auth_style = AuthStyle::InHeader;
  auto interval = auth.interval;
  for (;;) {
    if (clock.Now() + interval > deadline) break;
    if (auto st = clock.Sleep(ctx, interval); !st) return Fail(st.error());
    http::Values params;
    params.Set("grant_type", kDeviceCodeGrant);
    params.Set("device_code", auth.device_code);
    auto tok = RetrieveToken(ctx, http, polling, params, timeout);
    if (tok) return tok;
    const std::string code = tok.error().FindCode();
    if (code == "authorization_pending") continue;
    if (code == "slow_down") {
      interval += kSlowDownStep;
      continue;
    }
    if (code == "access_denied") return Fail(Error("the sign-in was denied at the identity provider").WithCode(code));
    if (code == "expired_token") break;
    return Fail(tok.error());
  }
  return Fail(Error("the device code expired before the sign-in was approved").WithCode("expired_token"));
}

}  // namespace vx::oidc
