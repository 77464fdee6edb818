// Two of our hosts on loopback: listeners, handlers, protocol negotiation,
// connectedness events and closing.
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "lib/p2p/host.h"
#include "lib/p2p/stream_io.h"

namespace vx::p2p {
namespace {

template <class F>
void RunHosts(F body, HostOptions listening = {}) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        listening.listen_addrs.push_back(Multiaddr::Parse("/ip4/127.0.0.1/tcp/0").value());
        auto server = Host::Create(ex, PrivateKey::GenerateEd25519().value(), listening).value();
        auto client = Host::Create(ex, PrivateKey::GenerateECDSAP256().value()).value();
        co_await body(server, client);
        client->Close();
        server->Close();
        done = true;
      },
      asio::detached);
  io.run_for(std::chrono::seconds(30));
  EXPECT_TRUE(done);
}

TEST(Host, ListenersHandlersAndNegotiation) {
  RunHosts([](std::shared_ptr<Host> server, std::shared_ptr<Host> client) -> asio::awaitable<void> {
    auto listener = server->Listen("/queue/1.0.0");
    EXPECT_TRUE(listener.has_value());
    EXPECT_FALSE(server->Listen("/queue/1.0.0").has_value());  // one consumer per protocol
    server->SetStreamHandler("/hello/1.0.0", [](std::shared_ptr<Stream> s) -> asio::awaitable<void> {
      co_await s->Write(asio::buffer("hello", 5));
      co_await s->CloseWrite();
    });
    // Named, not a braced temporary: g++ 12 destroys such temporaries twice
    // inside co_await expressions.
    PeerInfo info{server->ID(), server->ListenAddrs()};
    auto st = co_await client->Connect(info);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Text());
    EXPECT_EQ(client->ConnectednessTo(server->ID()), Connectedness::Connected);

    // First supported protocol of the list wins.
    std::vector<std::string> offer{"/nope/1.0.0", "/hello/1.0.0"};
    auto s = co_await client->NewStream(server->ID(), offer);
    EXPECT_TRUE(s.has_value());
    if (!s) co_return;
    EXPECT_EQ((*s)->Protocol(), "/hello/1.0.0");
    EXPECT_EQ((*s)->RemotePeer(), server->ID());
    char buf[8];
    auto got = co_await ReadExact(**s, asio::buffer(buf, 5));
    EXPECT_TRUE(got.has_value());
    auto eof = co_await (*s)->ReadSome(asio::buffer(buf));
    EXPECT_EQ(eof.value_or(99), 0u);

    auto none = co_await client->NewStream(server->ID(), std::string("/nope/1.0.0"));
    EXPECT_FALSE(none.has_value());

    // Queued streams come out of the listener in order.
    auto q = co_await client->NewStream(server->ID(), std::string("/queue/1.0.0"));
    EXPECT_TRUE(q.has_value());
    co_await (*q)->Write(asio::buffer("x", 1));
    auto accepted = co_await (*listener)->Accept();
    EXPECT_TRUE(accepted.has_value());
    if (!accepted) co_return;
    EXPECT_EQ((*accepted)->RemotePeer(), client->ID());
    EXPECT_EQ((*accepted)->Protocol(), "/queue/1.0.0");
    (*listener)->Close();
    auto after = co_await (*listener)->Accept();
    EXPECT_TRUE(!after && after.error().Is(ErrListenerClosed));
    // Once closed, the protocol can be listened on again.
    EXPECT_TRUE(server->Listen("/queue/1.0.0").has_value());
  });
}

TEST(Host, ConnectednessEventsAndClose) {
  RunHosts([](std::shared_ptr<Host> server, std::shared_ptr<Host> client) -> asio::awaitable<void> {
    std::vector<Connectedness> seen;
    auto sub = client->SubscribeConnectedness([&](const ConnectednessEvent& ev) {
      EXPECT_EQ(ev.peer, server->ID());
      seen.push_back(ev.state);
    });
    EXPECT_TRUE(sub.has_value());
    auto listener = server->Listen("/wait/1.0.0").value();
    PeerInfo info{server->ID(), server->ListenAddrs()};
    co_await client->Connect(info);
    auto s = co_await client->NewStream(server->ID(), std::string("/wait/1.0.0"));
    EXPECT_TRUE(s.has_value());
    co_await (*s)->Write(asio::buffer("x", 1));
    auto accepted = co_await listener->Accept();
    EXPECT_TRUE(accepted.has_value());
    // The server going away ends the stream and reports "not connected".
    server->Close();
    char buf[1];
    auto r = co_await (*s)->ReadSome(asio::buffer(buf));
    EXPECT_FALSE(r.has_value());
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer t(ex);
    for (int i = 0; i < 100 && seen.size() < 2; ++i) {
      t.expires_after(std::chrono::milliseconds(10));
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(seen, (std::vector<Connectedness>{Connectedness::Connected, Connectedness::NotConnected}));
    EXPECT_EQ(client->ConnectednessTo(server->ID()), Connectedness::NotConnected);
    auto again = co_await listener->Accept();
    EXPECT_TRUE(!again && again.error().Is(ErrListenerClosed));
    auto closed = co_await client->NewStream(server->ID(), std::string("/wait/1.0.0"));
    EXPECT_FALSE(closed.has_value());  // redialling a closed host fails
  });
}

// Garbage at each stage of the upgrade closes that connection only.
TEST(Host, HostilePeersAreDisconnected) {
  RunHosts([](std::shared_ptr<Host> server, std::shared_ptr<Host> client) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto listen_addr = server->ListenAddrs().at(0);
    const auto& parts = listen_addr.Components();
    asio::ip::tcp::endpoint ep(asio::ip::make_address(parts[0].value),
                               static_cast<uint16_t>(std::stoi(parts[1].value)));
    std::string tls_then_junk = "\x13/multistream/1.0.0\n\x0b/tls/1.0.0\n" + std::string(64, '\xff');
    std::string inputs[] = {
        std::string(300, 'x'),                       // no multistream header
        "\x13/multistream/1.0.0\n\x0b/tls/9.9.9\n",  // unknown security protocol
        tls_then_junk,                               // not a TLS record
    };
    for (const auto& input : inputs) {
      asio::ip::tcp::socket sock(ex);
      boost::system::error_code ec;
      co_await sock.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
      EXPECT_FALSE(ec);
      co_await asio::async_write(sock, asio::buffer(input), asio::redirect_error(asio::use_awaitable, ec));
      sock.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      // The host answers what it can, then closes: reading ends.
      char buf[512];
      size_t total = 0;
      while (!ec && total < 1 << 20) {
        total += co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      }
      EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    }
    // The host still serves well-behaved peers.
    server->SetStreamHandler("/ok/1.0.0", [](std::shared_ptr<Stream> s) -> asio::awaitable<void> {
      co_await s->Write(asio::buffer("ok", 2));
      s->Close();
    });
    PeerInfo info{server->ID(), server->ListenAddrs()};
    auto st = co_await client->Connect(info);
    EXPECT_TRUE(st.has_value());
    auto s = co_await client->NewStream(server->ID(), std::string("/ok/1.0.0"));
    EXPECT_TRUE(s.has_value());
  });
}

// A gate set while a connection is still being set up applies to it too.
TEST(Host, PeerGateCoversConnectionsInSetup) {
  RunHosts([](std::shared_ptr<Host> server, std::shared_ptr<Host> client) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    PeerInfo info{server->ID(), server->ListenAddrs()};
    std::optional<Status> dialled;
    asio::co_spawn(
        ex, [&]() -> asio::awaitable<void> { dialled = co_await client->Connect(info); }, asio::detached);
    co_await asio::post(ex, asio::use_awaitable);  // the dial is under way
    EXPECT_FALSE(dialled.has_value());
    auto refused = server->ID();
    client->SetPeerGate([refused](const PeerId& p) { return p != refused; });
    asio::steady_timer t(ex);
    for (int i = 0; i < 300 && !dialled; ++i) {
      t.expires_after(std::chrono::milliseconds(10));
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_TRUE(dialled.has_value());
    if (dialled) {
      EXPECT_TRUE(!*dialled && dialled->error().Is(ErrPeerRefused));
    }
    EXPECT_EQ(client->ConnectednessTo(server->ID()), Connectedness::NotConnected);
  });
}

// Streams beyond what the peer takes come back refused, not as a broken negotiation.
TEST(Host, StreamsThePeerCannotTakeAreRefused) {
  HostOptions small;
  small.max_streams_per_connection = 2;
  RunHosts(
      [](std::shared_ptr<Host> server, std::shared_ptr<Host> client) -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto listener = server->Listen("/hold/1.0.0").value();  // holds every stream it gets
        PeerInfo info{server->ID(), server->ListenAddrs()};
        co_await client->Connect(info);
        int opened = 0, refused = 0, other = 0, left = 6;
        std::vector<std::shared_ptr<Stream>> keep;
        for (int i = 0; i < 6; ++i) {
          asio::co_spawn(
              ex,
              [&]() -> asio::awaitable<void> {
                auto s = co_await client->NewStream(server->ID(), std::string("/hold/1.0.0"));
                if (s) {
                  ++opened;
                  keep.push_back(*s);
                } else if (s.error().Text() == "stream refused by peer" && s.error().Is(ErrStreamRefused)) {
                  ++refused;
                } else {
                  ++other;
                  ADD_FAILURE() << s.error().Text();
                }
                --left;
              },
              asio::detached);
        }
        asio::steady_timer t(ex);
        for (int i = 0; i < 300 && left > 0; ++i) {
          t.expires_after(std::chrono::milliseconds(10));
          co_await t.async_wait(asio::use_awaitable);
        }
        EXPECT_EQ(left, 0);
        EXPECT_EQ(opened, 2);
        EXPECT_EQ(refused, 4);
        EXPECT_EQ(other, 0);
      },
      small);
}

}  // namespace
}  // namespace vx::p2p
