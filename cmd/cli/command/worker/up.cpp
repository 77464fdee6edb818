#include "cmd/cli/command/worker/up.h"

#include "lib/base/duration.h"

namespace vx::worker {

Result<Options> UpOptions(const cli::CommandContext& c) {
  Options o;
  o.token = {c.String("worker-token"), c.String("runtime"), c.String("api-url")};
  o.relay_url = c.String("relay-url");
  o.k8s_cluster_name = c.String("k8s-cluster-name");
  o.k8s_runtime = c.String("k8s-runtime");
  o.k8s_dev_cluster_to_proxy_to = c.String("k8s-dev-cluster-to-proxy-to");
  o.postgres = c.StringSlice("postgres");
  o.health_address = c.String("health-address");
  auto grace = ParseDuration(c.String("shutdown-timeout"));
  if (!grace) return Fail(grace.error().Wrap("--shutdown-timeout"));
  o.shutdown_timeout = *grace;
  o.handle_signals = true;
  return o;
}

Status Up(const cli::CommandContext& c) {
  auto opts = UpOptions(c);
  if (!opts) return Fail(opts.error());
  return Run(c.Ctx(), *opts, DefaultDeps());
}

}  // namespace vx::worker

namespace vx::cmd::worker {
void RegisterActions(cli::ActionRegistry& r) { r.Add("worker up", vx::worker::Up); }
}  // namespace vx::cmd::worker
