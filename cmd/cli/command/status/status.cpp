// `vx status`: who is signed in, to which organization, until when, and
// where vx sends its requests and keeps its state, in one short block (or
// one JSON document with --output json).
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/cli/command/login/login.h"
#include "cmd/cli/context.h"
#include "cmd/cli/output.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "lib/keyring/keyring.h"
#include "lib/oauth2/token.h"
#include "lib/oidc/provider.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/tokenstore/tokenstore.h"

namespace vx::cmd::status {

namespace {

constexpr auto kUserInfoTimeout = std::chrono::seconds(10);

// The signed-in user as the identity provider's userinfo endpoint names them
// (email, else subject). The token is sent only to its own issuer.
// *refused is set when the provider turns the token down (401 or 403).
Result<std::string> SignedInUser(const Context& ctx, const std::string& auth_url, const oauth2::Token& token,
                                 bool* refused) {
  auto http = http::DefaultClient();
  auto meta = oidc::Discover(ctx, *http, login::IssuerFromAuthURL(auth_url), kUserInfoTimeout);
  if (!meta) return Fail(meta.error());
  if (meta->userinfo_endpoint.empty()) return Fail("the identity provider offers no userinfo endpoint");
  http::Request req;
  req.url = meta->userinfo_endpoint;
  req.timeout = kUserInfoTimeout;
  req.headers.Set("Authorization", token.Type() + " " + token.access_token);
  req.headers.Set("Accept", "application/json");
  auto resp = http->Do(ctx, std::move(req));
  if (!resp) return Fail(resp.error());
  *refused = resp->status == 401 || resp->status == 403;
  if (resp->status != 200) return Fail(fmt::format("the identity provider answered with status {}", resp->status));
  auto doc = nlohmann::json::parse(resp->body, nullptr, false);
  if (!doc.is_object()) return Fail("the identity provider's userinfo answer is not a JSON object");
  for (const char* key : {"email", "sub"})
    if (auto it = doc.find(key); it != doc.end() && it->is_string() && !it->get<std::string>().empty())
      return it->get<std::string>();
  return Fail("the identity provider's userinfo answer names no user");
}

Status Show(const cli::CommandContext& c) {
  auto json = cli::OutputOf(c);
  if (!json) return Fail(json.error());
  auto path = cliconfig::Path();
  if (!path) return Fail(path.error());
  auto cfg = cliconfig::Load();
  if (!cfg) return Fail(cfg.error());

  auto kcfg = tokenstore::KeyringConfig(tokenstore::CloudSettings());
  auto opened = keyring::Open(kcfg);
  if (!opened) return Fail(opened.error().Wrap("opening keyring"));
  std::shared_ptr<keyring::Keyring> kr = std::move(*opened);
  const std::string backend(kr->Backend());
  tokenstore::Storage store(tokenstore::Opts{kr});
  auto token = store.Token();
  if (!token) {
    if (!token.error().Is(tokenstore::ErrNotFound)) return Fail(token.error());
    return Fail(pesk::clierr::New("You are not signed in to Velmora Cloud.", cliconfig::LogInHint()));
  }

  std::string user;
  bool refused = false;
  if (auto u = SignedInUser(c.Ctx(), c.String("auth-url"), *token, &refused)) user = *u;
  else pesk::Warnf("Could not ask the identity provider who is signed in: %s", u.error().Text());

  const bool expired = token->Expired(std::chrono::system_clock::now());
  // The block is shown either way; a sign-in that no longer works is a
  // failure for scripts (`vx status || vx login`).
  auto outcome = [&](Status shown) -> Status {
    if (!shown) return shown;
    if (expired) return Fail(pesk::clierr::New("Your sign-in has expired.", cliconfig::LogInHint()));
    if (refused) return Fail(pesk::clierr::New("The identity provider refused your sign-in.", cliconfig::LogInHint()));
    return Ok();
  };
  const std::string expiry = token->expiry ? oauth2::FormatTime(token->expiry) : "";
  const std::string org = cfg->CurrentOrEmpty();
  if (*json) {
    nlohmann::ordered_json doc = {
        {"user", user},
        {"organization", org},
        {"tokenExpiry", expiry.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(expiry)},
        {"tokenExpired", expired},
        {"endpoints",
         {{"api", http::RedactURL(c.String("api-url"))},
          {"auth", http::RedactURL(c.String("auth-url"))},
          {"relay", http::RedactURL(c.String("relay-url"))}}},
        {"credentialStore", {{"backend", backend}, {"name", kcfg.service_name}}},
        {"configFile", *path},
    };
    return outcome(cli::PrintDocument(*json, doc));
  }
  std::string when = expiry.empty() ? "never" : expiry;
  if (expired) when += " (expired; run 'vx login')";
  std::string text;
  auto row = [&](const char* name, const std::string& value) { text += fmt::format("{:<20}{}\n", name, value); };
  row("Signed in as:", user.empty() ? "(unknown)" : user);
  row("Organization:", org.empty() ? "(none; run 'vx org set')" : org);
  row("Token expires:", when);
  row("API URL:", http::RedactURL(c.String("api-url")));
  row("Auth URL:", http::RedactURL(c.String("auth-url")));
  row("Relay URL:", http::RedactURL(c.String("relay-url")));
  row("Credential store:", backend + " (name \"" + kcfg.service_name + "\")");
  row("Configuration file:", *path);
  return outcome(cli::WriteStdout(text));
}

}  // namespace

void RegisterActions(cli::ActionRegistry& r) { r.Add("status", Show); }

}  // namespace vx::cmd::status
