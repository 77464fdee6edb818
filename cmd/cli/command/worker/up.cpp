#include "cmd/cli/command/worker/up.h"

#include <cctype>

#include "lib/base/duration.h"

namespace vx::worker {

namespace {
// A count flag, 0 for the built-in choice; the texts are the parser's own.
Result<size_t> Count(const cli::CommandContext& c, const std::string& name) {
  std::string v = c.String(name);
  if (v.empty()) return size_t{0};
  const std::string refused = "invalid value \"" + v + "\" for flag --" + name + ": ";
  if (v[0] == '-' && v.size() > 1 && std::isdigit(static_cast<unsigned char>(v[1]))) return Fail(refused + "below 0");
  size_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return Fail(refused + "not an integer");
    if (n > 100000000) return Fail(refused + "too large");
    n = n * 10 + static_cast<size_t>(ch - '0');
  }
  return n;
}
}  // namespace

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
  auto threads = Count(c, "threads");
  if (!threads) return Fail(threads.error());
  o.threads = *threads;
  auto streams = Count(c, "max-streams");
  if (!streams) return Fail(streams.error());
  o.max_streams = *streams;
  o.handle_signals = true;
  return o;
}

Status Up(const cli::CommandContext& c) {
  auto opts = UpOptions(c);
  if (!opts) return Fail(opts.error());
  return Run(c.Ctx(), *opts, DefaultDeps(*opts));
}

}  // namespace vx::worker

namespace vx::cmd::worker {
void RegisterActions(cli::ActionRegistry& r) { r.Add("worker up", vx::worker::Up); }
}  // namespace vx::cmd::worker
