// The listening half of the TCP transport: acceptors for the host's listen
// addresses, and the loop that hands each accepted connection on.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>

#include "lib/p2p/multiaddr.h"
#include "lib/p2p/tcp_conn.h"

namespace vx::p2p {

// Only /ip4|ip6/<addr>/tcp/<port> addresses are listened on.
Result<std::shared_ptr<asio::ip::tcp::acceptor>> ListenTcp(const asio::any_io_executor& ex, const Multiaddr& addr);

// Accepts until the acceptor is closed or stopped() is true.
asio::awaitable<void> AcceptTcp(std::shared_ptr<asio::ip::tcp::acceptor> acc, std::function<bool()> stopped,
                                std::function<void(std::shared_ptr<TcpConn>)> on_conn);

}  // namespace vx::p2p
