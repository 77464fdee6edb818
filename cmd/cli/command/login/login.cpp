#include "cmd/cli/command/login/login.h"

#include <fmt/format.h>

#include "cmd/cli/command/login/callback.h"
#include "internal/build/build.h"
#include "lib/base/files.h"
#include "lib/http/server.h"
#include "lib/oidc/provider.h"
#include "lib/prompt/prompt.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/client/client.h"
#include "pkg/signin/loopback.h"
#include "pkg/tokenstore/kube_credentials.h"
#include "pkg/tokenstore/tokenstore.h"

namespace vx::cmd::login {

namespace {

// A stored token this much ahead of its expiry lets --lazy skip the browser.
constexpr auto kLazyMinValidity = std::chrono::minutes(5);

bool LazyLoginPossible(const std::shared_ptr<keyring::Keyring>& kr, const cliconfig::Config& cfg) {
  if (cfg.CurrentOrEmpty().empty()) return false;
  tokenstore::Storage store(tokenstore::Opts{kr});
  auto t = store.Token();
  if (!t || t->access_token.empty()) return false;
  return !t->expiry || *t->expiry - kLazyMinValidity > std::chrono::system_clock::now();
}

// Steps after the token arrived: organizations, choice, storing.
Status Finish(const cli::CommandContext& c, const std::shared_ptr<keyring::Keyring>& kr, const oauth2::Token& token,
              const std::string& previous) {
  auto api = client::NewWithToken(c.Ctx(), token, {client::WithAPIURL(c.String("api-url"))});
  if (!api) return Fail(api.error());
  auto orgs = (*api)->ListOrganizationsWithResponse(c.Ctx());
  if (!orgs) return Fail(orgs.error());
  if (!orgs->JSON200)
    return Fail(fmt::format("Velmora Cloud answered the organization list with status {} and no JSON body",
                            orgs->StatusCode()));
  const auto& list = orgs->JSON200->organizations;
  if (list.empty()) {
    pesk::Warnf(
        "Looks like you don't have any organizations setup yet, get started now by creating your "
        "organization in the browser");
    pesk::Warnf("%s", std::string(build::SignUpURL()));
    return Ok();
  }
  cliconfig::Config cfg;
  std::vector<std::string> slugs;
  for (const auto& o : list) {
    if (!cfg.Contexts->count(o.slug)) slugs.push_back(o.slug);
    (*cfg.Contexts)[o.slug] = cliconfig::Context{o.slug};
    if (!previous.empty() && o.slug == previous) cfg.CurrentContext = o.slug;
  }
  if (cfg.CurrentContext.empty()) {
    if (slugs.size() == 1) {
      cfg.CurrentContext = slugs[0];
    } else {
      auto chosen = prompt::Select("Select your organization", slugs);
      if (!chosen) return Fail(chosen.error());
      cfg.CurrentContext = *chosen;
    }
  }
  pesk::Infof("Using organization: %s, you can change this later using 'vx org set'", cfg.CurrentContext);
  tokenstore::Storage store(tokenstore::Opts{kr});
  if (auto st = store.Save(token); !st) return st;
  if (auto st = cliconfig::Save(cfg); !st) return st;
  pesk::Successf("Successfully logged in");
  return Ok();
}

// `vx login --device`: the user enters a code at the provider's address on
// any device; nothing listens here and no browser is opened.
Status DeviceSignIn(const cli::CommandContext& c, const std::shared_ptr<keyring::Keyring>& kr,
                    const oidc::RelyingParty& rp, const std::string& issuer, const std::string& previous) {
  auto started = rp.StartDeviceSignIn(c.Ctx());
  if (!started) {
    if (started.error().Is(oidc::ErrNoDeviceSignIn))
      return Fail(pesk::clierr::New(
          fmt::format("the identity provider {} offers no device sign-in (its discovery document names no "
                      "device_authorization_endpoint)",
                      issuer),
          pesk::clierr::Info("Sign in with 'vx login', or with 'vx login --no-browser' over SSH")));
    return Fail(started.error().Wrap("starting the device sign-in"));
  }
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(started->expires_in).count();
  pesk::Infof("To sign in, open %s on any device and enter the code %s", started->verification_uri, started->user_code);
  if (!started->verification_uri_complete.empty())
    pesk::Infof("Or open %s, which carries the code", started->verification_uri_complete);
  pesk::Infof("Waiting for you to approve the sign-in (the code expires in %d minutes)", minutes);
  auto tokens = rp.FinishDeviceSignIn(c.Ctx(), *started);
  if (!tokens) return Fail(tokens.error().Wrap("login failed"));
  signin::ReportAccount(tokens->token);
  return Finish(c, kr, tokens->token, previous);
}

}  // namespace

std::string IssuerFromAuthURL(std::string auth_url) {
  if (!auth_url.empty() && auth_url.back() == '/') auth_url.pop_back();
  return auth_url + "/";
}

std::string ClientSecret() {
  if (HasEnv("VX_OAUTH_CLIENT_SECRET")) return Getenv("VX_OAUTH_CLIENT_SECRET");
  return std::string(build::DefaultOAuthClientSecret());
}

Status LoginFlow::LoginAction(const cli::CommandContext& c) const {
  auto cfg = cliconfig::LoadOrMoveAside();
  if (!cfg) return Fail(cfg.error());
  std::string previous = cfg->CurrentOrEmpty();

  if (c.Bool("lazy") && LazyLoginPossible(Keyring, *cfg)) {
    pesk::Infof(
        "You are already logged in to organization %s; skipping the browser login (run 'vx login' "
        "without --lazy to log in again)",
        previous);
    return Ok();
  }

  oidc::RelyingPartyConfig rpc;
  rpc.issuer = IssuerFromAuthURL(c.String("auth-url"));
  rpc.client_id = kClientID;
  rpc.client_secret = ClientSecret();
  rpc.redirect_uri = kRedirectURI;
  rpc.scopes = {"openid", "email"};
  rpc.issued_at_skew = std::chrono::seconds(5);
  rpc.request_timeout = std::chrono::seconds(30);
  auto rp = oidc::RelyingParty::New(c.Ctx(), rpc);
  if (!rp) return Fail("error creating provider " + rp.error().Text());

  if (c.Bool("device")) return DeviceSignIn(c, Keyring, **rp, rpc.issuer, previous);

  signin::LoopbackSignIn<CallbackResult> signin(c.Ctx());
  CallbackRoutes routes(*rp, signin.Ctx(), signin.Results());
  auto got = signin.Run([&routes](const http::ServerRequest& r, http::ServerResponse& w) { routes.Handle(r, w); },
                        {.login_url = kLoginURL, .no_browser = c.Bool("no-browser")});
  if (!got) return Fail(got.error());
  if (!*got) return Fail(got->error().Wrap("login failed"));
  signin::ReportAccount(**got);
  return Finish(c, Keyring, **got, previous);
}

Status LoginFlow::LogoutAction(const cli::CommandContext&) const {
  tokenstore::Storage store(tokenstore::Opts{Keyring});
  if (auto st = store.Clear(); !st) return st;
  // Certificates kept for kubectl go with the login.
  if (auto st = tokenstore::DropKubeCredentials(tokenstore::Opts{Keyring}); !st)
    pesk::Warnf("could not remove the cached Kubernetes credentials: %s", st.error().Text());
  auto cfg = cliconfig::Load();
  if (!cfg) return Fail(cfg.error());
  cfg->CurrentContext.clear();
  if (auto st = cliconfig::Save(*cfg); !st) return st;
  pesk::Successf("logged out");
  return Ok();
}

void RegisterActions(cli::ActionRegistry& r) {
  auto flow = std::make_shared<LoginFlow>();
  r.Add("login", [flow](const cli::CommandContext& c) { return flow->LoginAction(c); });
  r.Add("logout", [flow](const cli::CommandContext& c) { return flow->LogoutAction(c); });
}

}  // namespace vx::cmd::login
