// Test helper: a host that connects to nobody and lets tests drive its
// connectedness events. Used on the executor thread like the real one.
#pragma once

#include <atomic>
#include <map>

#include "lib/p2p/host.h"

namespace vx::worker {

// A listener that hands out queued accept results, then reports closed.
class FakeListener : public p2p::StreamListener {
 public:
  boost::asio::awaitable<Result<std::shared_ptr<p2p::Stream>>> Accept() override {
    ++accepts;
    if (results.empty()) co_return Fail(p2p::ErrListenerClosed);
    auto r = std::move(results.front());
    results.erase(results.begin());
    co_return r;
  }
  void Close() override {}
  std::vector<Result<std::shared_ptr<p2p::Stream>>> results;
  int accepts = 0;
};

class FakeHost : public p2p::Host {
 public:
  explicit FakeHost(p2p::PeerId id) : id_(std::move(id)) {}
  p2p::PeerId ID() const override { return id_; }
  std::vector<p2p::Multiaddr> ListenAddrs() const override { return {}; }
  boost::asio::awaitable<Status> Connect(const p2p::PeerInfo& peer) override {
    if (fail_connect) co_return Fail("dial refused");
    connected[peer.id] = true;
    dialed.push_back(peer);
    co_return Ok();
  }
  p2p::Connectedness ConnectednessTo(const p2p::PeerId& peer) const override {
    auto it = connected.find(peer);
    return it != connected.end() && it->second ? p2p::Connectedness::Connected : p2p::Connectedness::NotConnected;
  }
  boost::asio::awaitable<Result<std::shared_ptr<p2p::Stream>>> NewStream(const p2p::PeerId&,
                                                                         std::vector<std::string>) override {
    co_return Fail("not supported");
  }
  Result<std::shared_ptr<p2p::StreamListener>> Listen(const std::string& protocol) override {
    listened.push_back(protocol);
    if (listener) return listener;
    return Fail("listen " + protocol + ": not supported");
  }
  void SetStreamHandler(const std::string&, StreamHandler) override {}
  void RemoveStreamHandler(const std::string&) override {}
  Result<int> SubscribeConnectedness(std::function<void(const p2p::ConnectednessEvent&)> cb) override {
    subs[++next_sub] = std::move(cb);
    return next_sub;
  }
  void Unsubscribe(int id) override { subs.erase(id); }
  void SetPeerGate(p2p::PeerGate g) override { gate = std::move(g); }
  void Close() override { closed = true; }

  // Call on the executor.
  void Emit(p2p::PeerId peer, p2p::Connectedness state) {
    if (state == p2p::Connectedness::NotConnected) connected[peer] = false;
    auto copy = subs;
    for (auto& [id, cb] : copy) cb({peer, state});
  }

  bool fail_connect = false;
  std::shared_ptr<p2p::StreamListener> listener;
  std::vector<std::string> listened;
  std::map<p2p::PeerId, bool> connected;
  std::vector<p2p::PeerInfo> dialed;
  p2p::PeerGate gate;
  std::map<int, std::function<void(const p2p::ConnectednessEvent&)>> subs;
  int next_sub = 0;
  std::atomic<bool> closed{false};

 private:
  p2p::PeerId id_;
};

}  // namespace vx::worker
