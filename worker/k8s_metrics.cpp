#include "worker/k8s_metrics.h"

namespace vx::worker {

namespace {

namespace asio = boost::asio;
using metrics::Direction;

// A relay stream whose bytes are counted as they pass; it counts as an
// active stream for as long as the proxy holds it.
class CountingConn : public kube::Conn {
 public:
  CountingConn(std::shared_ptr<kube::Conn> inner, metrics::StreamTally tally)
      : inner_(std::move(inner)), tally_(std::move(tally)) {}

  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override {
    auto n = co_await inner_->ReadSome(buf);
    if (n) tally_.Relayed(Direction::ToTarget, *n);
    co_return n;
  }
  asio::awaitable<Status> Write(asio::const_buffer buf) override {
    auto st = co_await inner_->Write(buf);
    if (st) tally_.Relayed(Direction::ToRelay, buf.size());
    co_return st;
  }
  asio::awaitable<Status> CloseWrite() override { return inner_->CloseWrite(); }
  void Close() override { inner_->Close(); }
  void Reset() override { inner_->Reset(); }
  bool LooksAlive() override { return inner_->LooksAlive(); }

 private:
  std::shared_ptr<kube::Conn> inner_;
  metrics::StreamTally tally_;
};

class K8sMetricsObserver : public kube::ProxyObserver {
 public:
  K8sMetricsObserver(metrics::WorkerMetrics* m, metrics::Protocol p) : m_(m), p_(p) {}
  std::shared_ptr<kube::Conn> Accepted(std::shared_ptr<kube::Conn> down) override {
    return std::make_shared<CountingConn>(std::move(down), metrics::StreamTally(m_, p_));
  }
  void Answered(int status) override { m_->KubernetesAnswered(p_, status); }

 private:
  metrics::WorkerMetrics* m_;
  metrics::Protocol p_;
};

}  // namespace

std::shared_ptr<kube::ProxyObserver> NewK8sMetricsObserver(metrics::WorkerMetrics* m, metrics::Protocol protocol) {
  return std::make_shared<K8sMetricsObserver>(m, protocol);
}

}  // namespace vx::worker
