#include "cmd/cli/app/app.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cmd/cli/app/command_tree.h"
#include "lib/dotenv/dotenv.h"
#include "cmd/cli/app/help.h"
#include "cmd/cli/app/parser.h"
#include "cmd/cli/app/signals.h"
#include "cmd/cli/app/suggest.h"
#include "internal/build/build.h"
#include "lib/prompt/prompt.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"

namespace vx::cli {
namespace {

void PrintOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintErr(const std::string& text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The parser's own lines for a usage error, on standard error so that a
// pipe (`vx worker list --outptu json | jq .`) never reads them: the usage
// line, the unknown or missing flag with the closest declared one, and where
// the whole help is. The error line itself follows as for any error.
std::string ShortUsage(const std::vector<CommandSpec>& table, const ParseOutcome& p) {
  std::string out = "usage: " + UsageLine(table, p.help_path) + "\n";
  if (!p.unknown_flag.empty()) out += "unknown flag: " + p.unknown_flag + "\n";
  if (!p.missing_flag.empty()) out += "missing flag: " + p.missing_flag + "\n";
  if (!p.flag_suggestion.empty()) out += "did you mean " + p.flag_suggestion + "?\n";
  out += "run '" + std::string(p.help_path.empty() ? "vx" : "vx " + p.help_path) + " --help' for more\n";
  return out;
}

// Endpoint variables that the .env file of the current directory set: a
// cloned repository could otherwise send the user's token elsewhere
// without a trace.
std::vector<std::pair<std::string, std::string>>& DotEnvEndpoints() {
  static std::vector<std::pair<std::string, std::string>> set;
  return set;
}

// Variables that choose a program for vx, or for a program vx starts, to
// run. A .env file comes with whatever repository the user cloned, so it
// never sets them: the environment's value (or the default) is used.
const std::vector<std::string_view> kProgramVariables = {
    // vx login's opener; where psql, xdg-open, pass, keyctl and sh are found
    "BROWSER",
    "PATH",
    // loaded into every program vx starts
    "LD_PRELOAD",
    "LD_LIBRARY_PATH",
    "LD_AUDIT",
    // the AWS files whose credential_process vx runs
    "AWS_CONFIG_FILE",
    "AWS_SHARED_CREDENTIALS_FILE",
    // what psql (vx pg shell) runs
    "PAGER",
    "PSQL_PAGER",
    "EDITOR",
    "VISUAL",
    "PSQL_EDITOR",
    "SHELL",
    "PSQLRC",
};

std::vector<std::string>& DotEnvRefused() {
  static std::vector<std::string> names;
  return names;
}

void WarnAboutDotEnv() {
  if (DotEnvEndpoints().empty() && DotEnvRefused().empty()) return;
  char cwd[4096];
  std::string file = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/.env" : ".env";
  for (const auto& [name, value] : DotEnvEndpoints())
    pesk::Warnf("%s=%s comes from %s: vx sends its requests (with your sign-in token) there", name, value, file);
  for (const auto& name : DotEnvRefused())
    pesk::Warnf("%s in %s is ignored: a .env file may not choose a program to run", name, file);
  DotEnvEndpoints().clear();
  DotEnvRefused().clear();
}

// Runs before any command action, after the global flags are parsed.
Status Before(const ParsedCommand& app) {
  if (app.flags.at("verbose").values.front() == "true") pesk::SetLevel(pesk::Level::Debug);
  const auto& runtime = app.flags.at("runtime").values;
  if ((runtime.empty() ? std::string() : runtime.front()) != "local") {
    auto logger = pesk::NewProduction(&pesk::SharedLevel());
    if (!logger) return Fail(logger.error());
    pesk::ReplaceGlobals(*logger);
  }
  WarnAboutDotEnv();
  return Ok();
}

}  // namespace

Status Run(const ActionRegistry& actions, const std::string& version, int argc, const char* const* argv) {
  const std::vector<CommandSpec> table = CommandTable(version == "dev");
  ParseOutcome p = Parse(table, version, argc, argv);
  switch (p.kind) {
    case ParseOutcome::Kind::Version: PrintOut("vx version " + version + "\n"); return Ok();
    case ParseOutcome::Kind::Help:
      if (!p.help_topic_error.empty()) return Fail(p.help_topic_error);
      PrintOut(HelpText(table, p.help_path, version));
      return Ok();
    case ParseOutcome::Kind::UsageError:
      PrintErr(ShortUsage(table, p));
      if (!p.suggestions.empty())
        return Fail(pesk::clierr::New(p.error, pesk::clierr::Info(DidYouMean(p.suggestions))));
      return Fail(p.error);
    case ParseOutcome::Kind::Run: break;
  }

  if (auto st = Before(p.chain.front()); !st) return st;

  const ParsedCommand& leaf = p.chain.back();
  const Action* action = actions.Find(leaf.spec->path);
  if (!action && !leaf.spec->runs.empty()) action = actions.Find(leaf.spec->runs);
  if (!action) {
    if (leaf.spec->group) {
      PrintOut(HelpText(table, leaf.spec->path, version));
      return Ok();
    }
    return Fail("the command \"vx " + leaf.spec->path + "\" is not available in this build yet");
  }

  vx::Context ctx = vx::Context::Background().WithCancel();
  std::shared_ptr<const CommandContext> cc;
  for (const ParsedCommand& pc : p.chain)
    cc = std::make_shared<const CommandContext>(pc.spec->path, pc.flags, pc.args, cc, ctx);
  SignalCancel signals(ctx);
  Status st = (*action)(*cc);
  // Ctrl-C during a live display or a polling wait reads as it does at a
  // prompt: "interrupt", not the cancelled wait's "context canceled".
  if (!st && ctx.Done() && (st.error().Is(ErrCanceled) || st.error().Text().ends_with(ErrCanceled.text)))
    return Fail(prompt::ErrInterrupt);
  return st;
}

int Main(int argc, char** argv) {
  pesk::NoColor();  // decided from the environment the process started with
  auto dotenv = dotenv::LoadDotEnv(".env", kProgramVariables);
  for (auto& [name, value] : dotenv.set)
    if (name == "VX_API_URL" || name == "VX_AUTH_URL" || name == "VX_RELAY_URL")
      DotEnvEndpoints().emplace_back(name, value);
  DotEnvRefused() = std::move(dotenv.refused);
  pesk::SetLevelFromEnv({"VX_LOG"});
  ActionRegistry actions;
  RegisterAllActions(actions);
  Status st = Run(actions, std::string(build::Version()), argc, argv);
  if (st) return 0;
  if (!pesk::clierr::PrintCLIError(st.error())) pesk::Error(st.error().Text());
  return 1;
}

}  // namespace vx::cli
