#include "oss/cmd/middleware/middleware.h"

#include <fmt/format.h>

#include "lib/aws/client.h"
#include "lib/aws/sts.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"

namespace vx::oss::middleware {

namespace clierr = pesk::clierr;

namespace {

std::string CredentialsHint() {
  return fmt::format("Please export valid AWS credentials to run this command.\nFor more information see:\n{}\n",
                     kAWSCredentialsDocs);
}

// The hint with every line after the first indented by one tab.
std::string TabbedHint() {
  return fmt::format("Please export valid AWS credentials to run this command.\n\tFor more information see:\n\t{}\n\t",
                     kAWSCredentialsDocs);
}

aws::DebugSink DebugLog() {
  return [](const std::string& line) { pesk::Debug(line); };
}

}  // namespace

bool WantsHelp(const cli::CommandContext& c) {
  for (const auto& a : c.Args())
    if (a == "-h" || a == "--help" || a == "help") return true;
  return false;
}

cli::Action WithBeforeFuncs(StateAction action, std::vector<Before> befores) {
  return [action = std::move(action), befores = std::move(befores)](const cli::CommandContext& c) -> Status {
    // The parser shows help for -h and --help itself; a "help" argument
    // reaches here, and the action must not run without its before-steps.
    if (WantsHelp(c))
      return Fail(clierr::New(fmt::format("to see the help of this command, run: 'vx {} --help'", c.Path())));
    State s;
    for (const auto& b : befores)
      if (auto st = b(c, s); !st) return st;
    return action(c, s);
  };
}

Result<aws::Config> ConfigFromContextOrDefault(const Context& ctx, const State& s, std::vector<aws::LoadOption> opts) {
  if (s.AWS) return *s.AWS;
  opts.push_back(aws::WithDebug(DebugLog()));
  return aws::LoadDefaultConfig(ctx, std::move(opts));
}

Status RequireAWSCredentials(const cli::CommandContext& c, State& s) {
  auto cfg = ConfigFromContextOrDefault(c.Ctx(), s);
  Result<aws::Credentials> creds =
      cfg ? cfg->RetrieveCredentials(c.Ctx()) : Result<aws::Credentials>(Fail(cfg.error()));
  if (!creds)
    return Fail(clierr::New("Failed to load AWS credentials.",
                            clierr::Debugf("Encountered error while loading default aws config: %s", creds.error()),
                            clierr::Info(CredentialsHint())));
  if (!creds->HasKeys()) return Fail(clierr::New("Failed to load AWS credentials.", clierr::Info(CredentialsHint())));
  s.AWS = *cfg;
  return Ok();
}

Result<std::string> Account(const Context& ctx, const aws::Config& cfg) {
  aws::sts::Client sts(cfg);
  auto id = sts.GetCallerIdentity(ctx);
  if (id) return id->Account;
  if (aws::IsErrorCode(id.error(), "ExpiredToken"))
    return Fail(clierr::New("AWS credentials are expired.", clierr::Info(TabbedHint())));
  return Fail(clierr::New("Failed to call AWS get caller identity. ", clierr::Debug(id.error().Text()),
                          clierr::Info(TabbedHint())));
}

}  // namespace vx::oss::middleware
