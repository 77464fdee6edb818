#include "lib/p2p/identify.h"

#include "lib/p2p/multistream.h"
#include "lib/p2p/protocols.h"
#include "lib/p2p/stream_io.h"

namespace vx::p2p {

namespace {
constexpr const char* kProtocolVersion = "ipfs/0.1.0";
constexpr const char* kAgentVersion = "vx-p2p/1.0";
}  // namespace

Bytes IdentifyMessage(const PrivateKey& key, const std::vector<Multiaddr>& listen_addrs, const Multiaddr& observed,
                      std::vector<std::string> protocols) {
  IdentifyInfo info;
  info.protocol_version = kProtocolVersion;
  info.agent_version = kAgentVersion;
  info.public_key = key.Public().Marshal();
  for (const auto& a : listen_addrs) info.listen_addrs.push_back(a.ToBytes());
  if (!observed.empty()) info.observed_addr = observed.ToBytes();
  info.protocols = std::move(protocols);
  return LengthPrefixed(EncodeIdentify(info));
}

asio::awaitable<void> ServeIdentify(std::shared_ptr<Stream> s, Bytes msg) {
  auto st = co_await s->Write(asio::buffer(msg));
  if (!st) {
    s->Reset();
    co_return;
  }
  co_await s->CloseWrite();
  s->Close();
}

asio::awaitable<void> ServeIdentifyPush(std::shared_ptr<Stream> s, const PeerId& from, const LogSink& log) {
  auto msg = co_await ReadLengthPrefixed(*s, kMaxIdentifySize);
  if (msg) {
    auto info = DecodeIdentify(*msg);
    if (!info) Logf(log, LogLevel::Debug, "p2p: identify push from {}: {}", from.ToString(), info.error().Text());
  }
  s->Close();
}

asio::awaitable<void> PushIdentify(std::shared_ptr<yamux::Session> session, std::function<Bytes()> message) {
  auto s = co_await session->Open();
  if (!s) co_return;
  std::vector<std::string> offer(1, kIdentifyPushProtocol);
  auto proto = co_await SelectAsDialer(**s, offer);
  if (!proto) {
    (*s)->Reset();
    co_return;
  }
  Bytes msg = message();
  if (co_await (*s)->Write(asio::buffer(msg))) co_await (*s)->CloseWrite();
  (*s)->Close();
}

}  // namespace vx::p2p
