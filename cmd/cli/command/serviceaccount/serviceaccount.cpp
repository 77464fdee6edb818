// `vx service-account create` (development builds): a service account in
// the current organization; its token is shown once, here.
#include <fmt/format.h>

#include "cmd/cli/context.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/client/client.h"

namespace vx::cmd::serviceaccount {

Status Create(const cli::CommandContext& c) {
  auto api = client::New(c.Ctx(), oidc::Config{}, {client::WithAPIURL(c.String("api-url"))});
  if (!api) return Fail(api.error());
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  auto resp =
      (*api)->CreateServiceAccountWithResponse(c.Ctx(), *org, types::CreateServiceAccountRequest{c.String("name")});
  if (!resp) return Fail(resp.error());
  // An answer without the token is as useless as one without a body.
  if (!resp->JSON201 || resp->JSON201->token.empty())
    return Fail(
        fmt::format("Velmora Cloud answered with status {} but without the new service account", resp->StatusCode()));
  pesk::Successf("Successfully created new service account. Your token is %s", resp->JSON201->token);
  return Ok();
}

void RegisterActions(cli::ActionRegistry& r) { r.Add("service-account create", Create); }

}  // namespace vx::cmd::serviceaccount
