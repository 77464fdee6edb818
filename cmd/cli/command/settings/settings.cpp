// `vx settings list`: the program's effective settings as a table.
#include <iostream>
#include <map>

#include "cmd/cli/context.h"
#include "internal/build/build.h"
#include "pkg/table/table.h"

namespace vx::cmd::settings {
namespace {

Status List(const cli::CommandContext& c) {
  table::Table t(std::cout);
  if (!c.Bool("no-headers")) t.Columns({"Name", "Value"});
  std::map<std::string, std::string> rows = {
      {"K8ProxyServerAddress", std::string(build::DefaultK8sProxyServerAddress())},
      {"verbose", c.Bool("verbose") ? "true" : "false"},
      {"runtime", c.String("runtime")},
      {"relay-url", c.String("relay-url")},
      {"auth-url", c.String("auth-url")},
  };
  for (const auto& [name, value] : rows) t.Row({name, value});
  return t.Flush();
}

}  // namespace

void RegisterActions(cli::ActionRegistry& r) { r.Add("settings list", List); }

}  // namespace vx::cmd::settings
