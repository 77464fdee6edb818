// `vx oss login`, `vx oss logout` and `vx oss config set`: the deployment's
// sign-in state and configuration file.
#include <fmt/format.h>

#include "cmd/cli/context.h"
#include "lib/http/server.h"
#include "lib/http/url.h"
#include "lib/prompt/prompt.h"
#include "oss/pkg/authflow/authflow.h"
#include "oss/pkg/client/client.h"
#include "oss/pkg/config/config.h"
#include "oss/pkg/tokenstore/tokenstore.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"
#include "pkg/signin/loopback.h"

namespace vx::oss::cmd::login {

namespace {

constexpr const char* kDefaultContext = "default";

// The address signed in to: https unless the host is exactly localhost.
Result<std::string> SignInAddress(const std::string& dashboard) {
  auto u = http::ParseURL(dashboard);
  if (!u) return Fail(u.error().Wrap("parsing dashboard url"));
  pesk::Info(u->host);
  if (u->host != "localhost") u->scheme = "https";
  return u->String();
}

Status Finish(config::Config cfg, const oauth2::Token& token, const std::string& dashboard) {
  cfg.CurrentContext = kDefaultContext;
  cfg.HasContexts = true;
  auto it = cfg.Contexts.find(kDefaultContext);
  if (it == cfg.Contexts.end() || it->second.DashboardURL != dashboard)
    cfg.Contexts[kDefaultContext] = config::Context{.DashboardURL = dashboard};
  if (auto st = config::Save(cfg); !st) return st;
  if (auto st = tokenstore::ForContext(kDefaultContext).Save(token); !st) return st;
  pesk::Success("logged in");
  return Ok();
}

Status Login(const cli::CommandContext& c) {
  auto cfg = config::Load();
  if (!cfg) return Fail(cfg.error());

  std::string dashboard;
  if (!c.Args().empty()) {
    dashboard = c.Args()[0];
  } else {
    vx::prompt::InputOptions o;
    if (auto cur = cfg->Current(); cur && !cur->DashboardURL.empty()) o.default_value = cur->DashboardURL;
    o.validator = vx::prompt::MinLength1;
    auto answer = vx::prompt::Input("Your Velmora dashboard URL", o);
    if (!answer) return Fail(vx::prompt::NameTheAnswer(answer.error(), "the dashboard url argument"));
    dashboard = *answer;
  }

  auto stored = tokenstore::ForContext(cfg->CurrentContext).Token();
  if (!stored && !stored.error().Is(tokenstore::ErrNotFound)) return Fail(stored.error());
  if (stored && c.Bool("lazy") && !tokenstore::ShouldRefreshToken(std::chrono::system_clock::now(), *stored)) {
    pesk::Debug("Auth token still valid, skipping login flow.");
    return Ok();
  }

  auto address = SignInAddress(dashboard);
  if (!address) return Fail(address.error());
  pesk::Infof("logging in to %s", *address);
  auto exports = config::FetchExports(c.Ctx(), *address);
  if (!exports) return Fail(exports.error().Wrap("fetching deployment exports"));

  signin::LoopbackSignIn<authflow::LoginResult> signin(c.Ctx());
  authflow::Routes routes(client::OAuthConfig(*exports), *address, signin.Ctx(), signin.Results());
  auto got =
      signin.Run([&routes](const http::ServerRequest& r, http::ServerResponse& w) { routes.Handle(r, w); },
                 {.login_url = authflow::kLoginURL, .no_browser = c.Bool("no-browser"), .command = "vx oss login"});
  if (!got) return Fail(got.error());
  if (!got->token) return Fail(got->token.error());
  signin::ReportAccount(*got->token);
  return Finish(*cfg, *got->token, got->dashboard_url);
}

Status Logout(const cli::CommandContext&) {
  auto cfg = config::Load();
  if (!cfg) return Fail(cfg.error());
  if (auto st = tokenstore::ForContext(cfg->CurrentContext).Clear(); !st) return st;
  pesk::Success("logged out");
  return Ok();
}

Status ConfigSet(const cli::CommandContext& c) {
  if (c.Args().size() != 2) return Fail(pesk::clierr::New("usage: vx oss config set [key] [value]"));
  auto cfg = config::Load();
  if (!cfg) return Fail(cfg.error());
  auto cur = cfg->Current();
  if (!cur) return Fail(cur.error());
  const std::string& key = c.Args()[0];
  const std::string& value = c.Args()[1];
  if (key == "api_url") cur->APIURL = value;
  else if (key == "dashboard_url") cur->DashboardURL = value;
  else return Fail(fmt::format("unknown key {}. supported keys: {}", key, "dashboard_url, api_url"));
  cfg->Contexts[cfg->CurrentContext] = *cur;
  return config::Save(*cfg);
}

}  // namespace

void RegisterActions(cli::ActionRegistry& r) {
  r.Add("oss login", Login);
  r.Add("oss logout", Logout);
  r.Add("oss config set", ConfigSet);
}

}  // namespace vx::oss::cmd::login
