#include "worker/serve.h"

#include <boost/asio/this_coro.hpp>

#include "lib/base/async.h"
#include "worker/pg_relay.h"
#include "pesk/pesklog/log.h"

namespace vx::worker {

boost::asio::awaitable<Status> Serve(Context serving, std::shared_ptr<p2p::Host> host, const K8sPrepared& k8s,
                                     std::vector<PostgresData> pg, std::string k8s_cluster_name, BlockingPool& connects,
                                     ListenerHooks hooks) {
  AsyncTaskGroup group(co_await boost::asio::this_coro::executor);
  group.Spawn(ServeK8sSPDY(serving, host, k8s, k8s_cluster_name, hooks));
  group.Spawn(ServeK8sHTTP(host, k8s, k8s_cluster_name, hooks));
  group.Spawn(ServePostgres(host, std::move(pg), connects, hooks));
  pesk::Info("started serving requests");
  co_return co_await group.Wait();
}

}  // namespace vx::worker
