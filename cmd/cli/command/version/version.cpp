// `vx version`: the version line of `vx --version`, or with --output json|yaml
// what the build is made of, as kubectl and gh report it.
#include <string>

#include <nlohmann/json.hpp>

#include "cmd/cli/context.h"
#include "cmd/cli/output.h"
#include "internal/build/build.h"

namespace vx::cmd::version {

namespace {

std::string Compiler() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown";
#endif
}

// As Go names them (GOOS/GOARCH), which is how kubectl and gh print them.
std::string Platform() {
#if defined(__linux__)
  std::string os = "linux";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  return os + "/amd64";
#elif defined(__aarch64__)
  return os + "/arm64";
#else
  return os + "/unknown";
#endif
}

Status Show(const cli::CommandContext& c) {
  auto out = cli::OutputOf(c);
  if (!out) return Fail(out.error());
  if (!*out) return cli::WriteStdout("vx version " + std::string(build::Version()) + "\n");
  return cli::PrintDocument(*out, nlohmann::ordered_json{{"version", build::Version()},
                                                         {"commit", build::Commit()},
                                                         {"buildDate", build::BuildDate()},
                                                         {"compiler", Compiler()},
                                                         {"platform", Platform()}});
}

}  // namespace

void RegisterActions(cli::ActionRegistry& r) { r.Add("version", Show); }

}  // namespace vx::cmd::version
