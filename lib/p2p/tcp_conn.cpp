#include "lib/p2p/tcp_conn.h"

namespace vx::p2p {

Multiaddr EndpointToMultiaddr(const asio::ip::tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  auto m = Multiaddr::Parse(std::string(addr.is_v4() ? "/ip4/" : "/ip6/") + addr.to_string() + "/tcp/" +
                            std::to_string(ep.port()));
  return m ? *m : Multiaddr{};
}

namespace {
Error Describe(bool reading, const boost::system::error_code& ec) {
  return Error(ErrConnectionClosed)
      .Wrap(std::string(reading ? "tcp read failed (" : "tcp write failed (") + ec.message() + ")");
}
}  // namespace

TcpConn::TcpConn(asio::ip::tcp::socket sock) : tcp_(std::move(sock), Describe) {
  boost::system::error_code ec;
  auto r = tcp_.Socket().remote_endpoint(ec);
  if (!ec) remote_ = EndpointToMultiaddr(r);
  auto l = tcp_.Socket().local_endpoint(ec);
  if (!ec) local_ = EndpointToMultiaddr(l);
}

}  // namespace vx::p2p
