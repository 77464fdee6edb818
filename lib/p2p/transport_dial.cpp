#include "lib/p2p/transport_dial.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <set>

#include "lib/p2p/tcp_conn.h"
#include "lib/p2p/web_tls.h"
#include "lib/p2p/websocket.h"

namespace vx::p2p {
namespace {

using asio::ip::tcp;

bool IsHostPart(const std::string& p) { return p == "ip4" || p == "ip6" || p == "dns" || p == "dns4" || p == "dns6"; }

Error Unsupported(const Multiaddr& addr) {
  return Error(ErrUnsupportedTransport).Wrap("p2p: " + addr.ToString() + ": transport " + TransportName(addr));
}

std::string Where(const DialTarget& t) { return Authority(t.host, t.port); }

// The endpoints of host:port; dns4/dns6 keep one family.
asio::awaitable<Result<std::vector<tcp::endpoint>>> Resolve(const asio::any_io_executor& ex, const std::string& family,
                                                            const std::string& host, uint16_t port,
                                                            io::Deadline& deadline) {
  std::vector<tcp::endpoint> out;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (!ec) {
    out.emplace_back(ip, port);
    co_return out;
  }
  if (family == "ip4" || family == "ip6") co_return Fail("p2p: invalid address: " + ec.message());
  auto resolver = std::make_shared<tcp::resolver>(ex);
  deadline.OnExpiry([resolver]() { resolver->cancel(); });
  auto results =
      co_await resolver->async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
  if (deadline.Expired()) co_return Fail("p2p: dial timeout");
  if (ec) co_return Fail("p2p: resolving " + host + ": " + ec.message());
  for (const auto& r : results) {
    auto a = r.endpoint().address();
    if (family == "dns4" && !a.is_v4()) continue;
    if (family == "dns6" && !a.is_v6()) continue;
    out.push_back(r.endpoint());
  }
  if (out.empty()) co_return Fail("p2p: no " + family + " addresses for " + host);
  co_return out;
}

// A TCP connection to the first endpoint that answers.
asio::awaitable<Result<std::shared_ptr<TcpConn>>> ConnectTcp(const asio::any_io_executor& ex,
                                                             const std::vector<tcp::endpoint>& endpoints,
                                                             io::Deadline& deadline, const LogSink& log) {
  std::string error = "no address";
  for (const auto& ep : endpoints) {
    if (log) log(LogLevel::Debug, "p2p: dialling " + ep.address().to_string() + " port " + std::to_string(ep.port()));
    auto sock = std::make_shared<tcp::socket>(ex);
    deadline.OnExpiry([sock]() {
      boost::system::error_code ec;
      sock->close(ec);
    });
    boost::system::error_code ec;
    co_await sock->async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.Expired()) co_return Fail("p2p: dial timeout");
    if (ec) {
      error = ec.message();
      continue;
    }
    co_return std::make_shared<TcpConn>(std::move(*sock));
  }
  co_return Fail(error);
}

}  // namespace

std::string TransportName(const Multiaddr& addr) {
  if (addr.Find("p2p-circuit")) return "p2p-circuit";
  static const std::set<std::string> modifiers = {"p2p", "certhash", "sni", "http-path"};
  const auto& parts = addr.Components();
  for (size_t i = parts.size(); i-- > 0;) {
    const auto& p = parts[i].protocol;
    if (modifiers.count(p)) continue;
    if (p == "ws" && addr.Find("tls")) return "wss";
    return p;
  }
  return "";
}

Result<DialTarget> ParseDialTarget(const Multiaddr& addr, const PeerId& expected) {
  const auto& parts = addr.Components();
  DialTarget t;
  size_t i = 0;
  if (parts.empty() || !IsHostPart(parts[0].protocol)) return Fail(Unsupported(addr));
  t.host_protocol = parts[0].protocol;
  t.host = parts[0].value;
  ++i;
  bool have_port = false;
  if (i < parts.size() && parts[i].protocol == "tcp") {
    t.port = static_cast<uint16_t>(std::stoi(parts[i].value));
    have_port = true;
    ++i;
  }
  bool tls = false;
  std::string sni;
  if (i < parts.size() && parts[i].protocol == "tls") {
    tls = true;
    ++i;
    if (i < parts.size() && parts[i].protocol == "sni") sni = parts[i++].value;
  }
  if (i < parts.size() && parts[i].protocol == "ws") {
    t.kind = tls ? TransportKind::Wss : TransportKind::Ws;
    ++i;
  } else if (i < parts.size() && parts[i].protocol == "wss" && !tls) {
    t.kind = TransportKind::Wss;
    ++i;
  } else if (tls || !have_port) {
    return Fail(Unsupported(addr));
  }
  if (!have_port) t.port = t.kind == TransportKind::Wss ? 443 : 80;
  if (t.kind == TransportKind::Wss) t.server_name = sni.empty() ? t.host : sni;
  for (; i < parts.size(); ++i) {
    if (parts[i].protocol != "p2p") return Fail(Unsupported(addr));
    auto id = PeerId::FromBytes(parts[i].raw);
    if (id && *id != expected) return Fail("p2p: address is for another peer " + id->ToString());
  }
  return t;
}

asio::awaitable<Result<DialedConn>> DialTransport(const asio::any_io_executor& ex, const DialTarget& target,
                                                  const std::optional<HttpProxy>& proxy, io::Deadline& deadline,
                                                  const LogSink& log) {
  DialedConn out;
  std::shared_ptr<Stream> raw;
  if (proxy) {
    out.proxy = proxy->Display();
    auto eps = co_await Resolve(ex, "dns", proxy->host, proxy->port, deadline);
    if (!eps) co_return Fail(eps.error().Wrap("p2p: proxy " + out.proxy));
    auto tcp = co_await ConnectTcp(ex, *eps, deadline, log);
    if (!tcp) co_return Fail("p2p: connecting to proxy " + out.proxy + ": " + tcp.error().Text());
    raw = *tcp;
    deadline.OnExpiry([raw]() { raw->Close(); });
    if (proxy->scheme == "https") {
      auto tls = co_await WebTlsClient(raw, proxy->host, "");
      if (deadline.Expired()) co_return Fail("p2p: dial timeout (proxy " + out.proxy + ")");
      if (!tls) co_return Fail(tls.error().Wrap("p2p: proxy " + out.proxy));
      raw = *tls;
    }
    auto tunnel = co_await ProxyConnect(raw, *proxy, Where(target));
    if (deadline.Expired()) co_return Fail("p2p: dial timeout (proxy " + out.proxy + ")");
    if (!tunnel) co_return Fail(tunnel.error().Wrap("p2p"));
    raw = *tunnel;
    if (log) log(LogLevel::Debug, "p2p: tunnel to " + Where(target) + " through proxy " + out.proxy);
  } else {
    auto eps = co_await Resolve(ex, target.host_protocol, target.host, target.port, deadline);
    if (!eps) co_return Fail(eps.error());
    auto tcp = co_await ConnectTcp(ex, *eps, deadline, log);
    if (!tcp) co_return Fail("p2p: connecting: " + tcp.error().Text());
    out.remote = (*tcp)->RemoteAddr();
    raw = *tcp;
  }
  deadline.OnExpiry([raw]() { raw->Close(); });
  if (target.kind == TransportKind::Wss) {
    auto tls = co_await WebTlsClient(raw, target.server_name, "http/1.1");
    if (deadline.Expired()) co_return Fail("p2p: dial timeout");
    if (!tls) co_return Fail(tls.error().Wrap("p2p: wss"));
    raw = *tls;
  }
  if (target.kind != TransportKind::Tcp) {
    auto ws = co_await WebSocketClient(raw, Where(target), "/");
    if (deadline.Expired()) co_return Fail("p2p: dial timeout");
    if (!ws) co_return Fail(ws.error().Wrap("p2p"));
    raw = *ws;
  }
  out.raw = raw;
  out.transport = target.kind == TransportKind::Tcp ? "tcp" : target.kind == TransportKind::Ws ? "ws" : "wss";
  co_return out;
}

}  // namespace vx::p2p
