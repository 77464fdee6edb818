#include "lib/p2p/transport_listen.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vx::p2p {

using asio::ip::tcp;

Result<std::shared_ptr<tcp::acceptor>> ListenTcp(const asio::any_io_executor& ex, const Multiaddr& addr) {
  const auto& parts = addr.Components();
  if (parts.size() != 2 || (parts[0].protocol != "ip4" && parts[0].protocol != "ip6") || parts[1].protocol != "tcp")
    return Fail("p2p: cannot listen on " + addr.ToString() + ": only /ip4|ip6/<addr>/tcp/<port> is supported");
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(parts[0].value, ec);
  if (ec) return Fail("p2p: cannot listen on " + addr.ToString() + ": " + ec.message());
  tcp::endpoint ep(ip, static_cast<uint16_t>(std::stoi(parts[1].value)));
  auto acc = std::make_shared<tcp::acceptor>(ex);
  acc->open(ep.protocol(), ec);
  if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acc->bind(ep, ec);
  if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("p2p: cannot listen on " + addr.ToString() + ": " + ec.message());
  return acc;
}

asio::awaitable<void> AcceptTcp(std::shared_ptr<tcp::acceptor> acc, std::function<bool()> stopped,
                                std::function<void(std::shared_ptr<TcpConn>)> on_conn) {
  while (!stopped()) {
    boost::system::error_code ec;
    tcp::socket sock(acc->get_executor());
    co_await acc->async_accept(sock, asio::redirect_error(asio::use_awaitable, ec));
    if (stopped() || ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    on_conn(std::make_shared<TcpConn>(std::move(sock)));
  }
}

}  // namespace vx::p2p
