// What the self-hosted commands share around their actions: before-steps
// (help never runs them), the AWS-credentials check that leaves the loaded
// AWS configuration for the action, and the caller's AWS account.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/context.h"
#include "lib/aws/config.h"

namespace vx::oss::middleware {

// What before-steps leave for the action.
struct State {
  std::optional<aws::Config> AWS;  // set by RequireAWSCredentials
};

using Before = std::function<Status(const cli::CommandContext&, State&)>;
using StateAction = std::function<Status(const cli::CommandContext&, State&)>;

// True when an argument asks for help ("-h", "--help", "help").
bool WantsHelp(const cli::CommandContext& c);

// Runs the before-steps in order, then the action; with a help argument
// none of them runs (the command points to its --help instead).
cli::Action WithBeforeFuncs(StateAction action, std::vector<Before> befores);

// Loads the AWS configuration and checks that it yields keys; the CLI error
// "Failed to load AWS credentials." with hints otherwise.
Status RequireAWSCredentials(const cli::CommandContext& c, State& s);

// The 12-digit account of the credentials (STS GetCallerIdentity), with
// CLI errors for expired credentials and other failures.
Result<std::string> Account(const Context& ctx, const aws::Config& cfg);

// The AWS configuration a before-step left, else the default one.
Result<aws::Config> ConfigFromContextOrDefault(const Context& ctx, const State& s,
                                               std::vector<aws::LoadOption> opts = {});

// The documentation page named in the credentials hint.
inline constexpr const char* kAWSCredentialsDocs =
    "https://docs.aws.amazon.com/cli/latest/userguide/cli-configure-envvars.html";

}  // namespace vx::oss::middleware
