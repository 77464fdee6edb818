// The Kubernetes side of the worker: the cluster configuration is loaded and
// the namespaces listed once at start; each relay connection then serves
// "/libp2p-http" and "/libp2p-spdy" streams through a reverse proxy to the
// API server.
#include "worker/k8s.h"

#include <boost/asio/this_coro.hpp>

#include "lib/kube/config.h"
#include "lib/kube/namespaces.h"
#include "lib/kube/proxy.h"
#include "lib/kube/transport.h"
#include "pesk/pesklog/log.h"
#include "worker/idle_trim.h"
#include "worker/k8s_metrics.h"

namespace vx::worker {

struct K8sTarget {
  vx::http::URL api_server;
  std::string api_server_text;
  // TLS plus the configuration's credentials, with its shared pool.
  std::shared_ptr<kube::Transport> http_transport;
  // The TLS settings alone (certificate authority, client certificate).
  std::shared_ptr<kube::TLSConfig> tls;
  std::string proxy_url;
  // Runs credential plug-ins for both kinds of transport.
  BlockingPool* blocking = nullptr;
};

namespace {

constexpr const char* kRuntimeCluster = "cluster";
constexpr const char* kRuntimeDevelopment = "development";

Result<kube::Config> LoadClusterConfig(const std::string& runtime, const std::string& dev_context) {
  if (runtime == kRuntimeCluster) return kube::LoadInCluster();
  pesk::Infof("proxying request to %s", dev_context);
  auto paths = kube::DefaultKubeconfigPaths();
  if (!paths) return Fail(paths.error());
  return kube::LoadKubeconfig(*paths, dev_context);
}

}  // namespace

Result<K8sPrepared> PrepareK8s(const Context& ctx, const std::string& cluster_name, const std::string& k8s_runtime,
                               const std::string& dev_cluster_to_proxy_to, BlockingPool& blocking) {
  if (cluster_name.empty()) return K8sPrepared{};
  if (k8s_runtime != kRuntimeCluster && k8s_runtime != kRuntimeDevelopment)
    return Fail("invalid k8s-runtime \"" + k8s_runtime + "\": must be 'development' or 'cluster'");

  auto cfg = LoadClusterConfig(k8s_runtime, dev_cluster_to_proxy_to);
  if (!cfg) return Fail(cfg.error());
  auto target = std::make_shared<K8sTarget>();
  auto url = kube::ParseServerURL(cfg->host);
  if (!url) return Fail(url.error());
  target->api_server = *url;
  target->api_server_text = cfg->host;
  target->blocking = &blocking;
  auto transport = kube::Transport::ForConfig(*cfg, kube::TransportOptions{.blocking = &blocking});
  if (!transport) return Fail(transport.error());
  target->http_transport = *transport;
  target->tls = (*transport)->TLS();
  target->proxy_url = (*transport)->ProxyURL();

  if (k8s_runtime == kRuntimeDevelopment && dev_cluster_to_proxy_to.empty())
    return Fail(
        "k8s-dev-cluster-to-proxy-to must be supplied, this will be different to your k8s-cluster-name and should "
        "probably be 'minikube'");
  auto listing_cfg = LoadClusterConfig(k8s_runtime, dev_cluster_to_proxy_to);
  if (!listing_cfg) return Fail(listing_cfg.error());
  auto names = kube::ListNamespaces(ctx, *listing_cfg);
  if (!names) return Fail(names.error());

  K8sPrepared out;
  ::velmoracloud::v1alpha2::KubernetesCluster cluster;
  cluster.set_name(cluster_name);
  for (const auto& n : *names) cluster.add_namespaces()->set_name(n);
  out.clusters.push_back(std::move(cluster));
  out.target = std::move(target);
  return out;
}

namespace {

// The proxy's log lines, in the worker's log; `request_message` is logged
// at debug level for each request.
kube::ProxyLog ProxyLogFor(const char* request_message) {
  kube::ProxyLog log;
  log.request = [request_message](std::string_view uri) {
    if (pesk::Enabled(pesk::Level::Debug)) pesk::Debugw(request_message, "requestUri", std::string(uri));
  };
  log.error = [](const std::string& line) { pesk::Errorf("%s", line); };
  return log;
}

// A relay stream that counts as a session of the idle trim for as long as
// the proxy holds it.
class TrimSessionConn : public kube::Conn {
 public:
  TrimSessionConn(std::shared_ptr<kube::Conn> inner, std::shared_ptr<IdleTrim> trim)
      : inner_(std::move(inner)), session_(std::move(trim)) {}
  boost::asio::awaitable<Result<size_t>> ReadSome(boost::asio::mutable_buffer buf) override {
    return inner_->ReadSome(buf);
  }
  boost::asio::awaitable<Status> Write(boost::asio::const_buffer buf) override { return inner_->Write(buf); }
  boost::asio::awaitable<Status> CloseWrite() override { return inner_->CloseWrite(); }
  void Close() override { inner_->Close(); }
  void Reset() override { inner_->Reset(); }
  bool LooksAlive() override { return inner_->LooksAlive(); }

 private:
  std::shared_ptr<kube::Conn> inner_;
  IdleTrim::Session session_;
};

// Hands the memory of a burst of streams (request heads, bodies in flight)
// back to the system once they are over; passes everything on to `next`.
class IdleTrimObserver : public kube::ProxyObserver {
 public:
  IdleTrimObserver(std::shared_ptr<IdleTrim> trim, std::shared_ptr<kube::ProxyObserver> next)
      : trim_(std::move(trim)), next_(std::move(next)) {}
  std::shared_ptr<kube::Conn> Accepted(std::shared_ptr<kube::Conn> down) override {
    if (next_) down = next_->Accepted(std::move(down));
    return std::make_shared<TrimSessionConn>(std::move(down), trim_);
  }
  void Answered(int status) override {
    if (next_) next_->Answered(status);
  }

 private:
  std::shared_ptr<IdleTrim> trim_;
  std::shared_ptr<kube::ProxyObserver> next_;
};

boost::asio::awaitable<Status> ServeK8s(std::shared_ptr<p2p::Host> host, const char* protocol, const char* started,
                                        kube::ProxyOptions opts, ListenerHooks hooks, metrics::Protocol counted_as) {
  auto listener = host->Listen(protocol);
  if (!listener) co_return Fail(listener.error());
  pesk::Infof(started);
  if (hooks.metrics) opts.observer = NewK8sMetricsObserver(hooks.metrics, counted_as);
  auto trim = std::make_shared<IdleTrim>(co_await boost::asio::this_coro::executor, kTrimAfterIdle);
  opts.observer = std::make_shared<IdleTrimObserver>(std::move(trim), std::move(opts.observer));
  hooks.Serving();
  auto tracked = hooks.Track(std::move(*listener));
  co_return co_await kube::ServeProxy(p2p::AsByteStreams(std::move(tracked)), std::move(opts));
}

}  // namespace

boost::asio::awaitable<Status> ServeK8sHTTP(std::shared_ptr<p2p::Host> host, const K8sPrepared& k8s,
                                            std::string cluster_name, ListenerHooks hooks) {
  if (cluster_name.empty() || !k8s.target) co_return Ok();
  std::shared_ptr<const K8sTarget> target = k8s.target;
  kube::ProxyOptions opts;
  opts.target = target->api_server;
  opts.log = ProxyLogFor("http request received");
  opts.transport = [target]() -> Result<std::shared_ptr<kube::Transport>> { return target->http_transport; };
  co_return co_await ServeK8s(std::move(host), "/libp2p-http", "starting Kubernetes protocol HTTP listener",
                              std::move(opts), std::move(hooks), metrics::Protocol::KubernetesHTTP);
}

boost::asio::awaitable<Status> ServeK8sSPDY(Context serving, std::shared_ptr<p2p::Host> host, const K8sPrepared& k8s,
                                            std::string cluster_name, ListenerHooks hooks) {
  if (cluster_name.empty() || !k8s.target) co_return Ok();
  std::shared_ptr<const K8sTarget> target = k8s.target;
  kube::ProxyOptions opts;
  opts.target = target->api_server;
  opts.log = ProxyLogFor("spdy request received");
  // A new plain transport per request: TLS settings only, no credential
  // header; the relayed request's own headers authenticate it.
  opts.transport = [target]() {
    return kube::Transport::ForTLS(target->api_server_text, target->tls, target->proxy_url,
                                   kube::TransportOptions{.max_idle = 0, .blocking = target->blocking});
  };
  opts.base_ctx = serving;
  co_return co_await ServeK8s(std::move(host), "/libp2p-spdy", "starting Kubernetes protocol SPDY listener",
                              std::move(opts), std::move(hooks), metrics::Protocol::KubernetesSPDY);
}

}  // namespace vx::worker
