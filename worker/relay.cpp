#include "worker/relay.h"

#include <boost/asio/this_coro.hpp>
#include <set>

#include "pesk/pesklog/log.h"
#include "worker/on_done.h"

namespace vx::worker {

namespace asio = boost::asio;

namespace {

struct Registered {
  pb::GetPeersResponse peers;
  p2p::PrivateKey key;
};

// The blocking part of an attempt: identity, GetPeers, Register.
Result<Registered> Register(const Context& ctx, const RelayRequest& req, const RelayDeps& deps) {
  auto key = p2p::PrivateKey::GenerateECDSAP256();
  if (!key) return Fail(key.error());
  auto client = deps.new_client(req.token, req.relay_url);
  if (!client) return Fail(client.error());
  auto peers = (*client)->GetPeers(ctx, pb::GetPeersRequest{});
  if (!peers) return Fail(peers.error());
  auto public_key = key->Public().Marshal();
  auto host_name = deps.host_name();
  if (!host_name) return Fail(host_name.error());

  pb::RegisterRequest reg;
  reg.set_worker_token(req.token);
  reg.set_public_key(std::string(public_key.begin(), public_key.end()));
  for (const auto& c : req.clusters) *reg.add_kubernetes_clusters() = c;
  for (const auto& p : req.pg_instances) *reg.add_postgres_instance() = p;
  reg.set_host_name(*host_name);
  auto registered = (*client)->Register(ctx, reg);
  if (!registered) return Fail(registered.error());
  pesk::Infof("worker registered with id: %s", registered->worker_id());
  return Registered{std::move(*peers), std::move(*key)};
}

Result<p2p::PeerInfo> ParsePeer(const pb::Host& h, std::vector<std::string>* addr_text) {
  auto id = p2p::PeerId::Parse(h.id());
  if (!id) return Fail(id.error());
  p2p::PeerInfo info{*id, {}};
  for (const auto& a : h.addresses()) {
    auto ma = p2p::Multiaddr::Parse(a);
    if (!ma) return Fail(ma.error());
    addr_text->push_back(ma->ToString());
    info.addrs.push_back(std::move(*ma));
  }
  return info;
}

}  // namespace

asio::awaitable<Result<RelayConnection>> connectToRelayHost(Context ctx, std::shared_ptr<const RelayRequest> req,
                                                            RelayDeps deps, BlockingPool& calls) {
  auto ex = co_await asio::this_coro::executor;
  // (g++ 12 mishandles a lambda built inside a co_await expression: name it.)
  auto register_call = [ctx, req, &deps] { return Register(ctx, *req, deps); };
  auto reg = co_await calls.Run(std::move(register_call));
  if (!reg) co_return Fail(reg.error());

  auto host = deps.new_host(ex, std::move(reg->key));
  if (!host) co_return Fail(host.error());
  RelayConnection conn{*host, {}};
  pesk::Infof("generated worker host id: %s", conn.host->ID().ToString());
  // Streams may come only from the relay peers named for this attempt: any
  // other peer that reaches the worker (for instance through a relay's
  // circuit) is refused. Peers are admitted just before they are dialled.
  auto admitted = std::make_shared<std::set<p2p::PeerId>>();
  conn.host->SetPeerGate([admitted](const p2p::PeerId& p) { return admitted->count(p) > 0; });
  // A stop while dialling closes the host, which ends the dial.
  OnDoneOn close_on_stop(ex, ctx, [h = conn.host] { h->Close(); });

  for (const auto& h : reg->peers.hosts()) {
    std::vector<std::string> addr_text;
    auto info = ParsePeer(h, &addr_text);
    if (!info) {
      conn.host->Close();
      co_return Fail(info.error());
    }
    pesk::Infow("connecting to Relay", "host.id", info->id.ToString(), "host.addrs", addr_text);
    admitted->insert(info->id);
    const p2p::PeerInfo& peer = *info;
    auto st = co_await conn.host->Connect(peer);
    if (!st || ctx.Done()) {
      conn.host->Close();
      co_return Fail(st ? ctx.Err().error() : st.error());
    }
    conn.relays.push_back(info->id);
  }
  co_return conn;
}

}  // namespace vx::worker
