// Placeholder until the Kubernetes relay lands: no cluster support.
#include "cmd/cli/command/worker/k8s.h"

namespace vx::worker {

Result<K8sPrepared> PrepareK8s(const Context&, const std::string& cluster_name, const std::string&,
                               const std::string&) {
  if (cluster_name.empty()) return K8sPrepared{};
  return Fail("the Kubernetes relay is not available in this build");
}

boost::asio::awaitable<Status> ServeK8sHTTP(std::shared_ptr<p2p::Host>, const K8sPrepared&, std::string) {
  co_return Ok();
}

boost::asio::awaitable<Status> ServeK8sSPDY(Context, std::shared_ptr<p2p::Host>, const K8sPrepared&, std::string) {
  co_return Ok();
}

}  // namespace vx::worker
