#include "lib/io/tcp_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <string>

namespace vx::io {
namespace {

using asio::ip::tcp;

// A connected pair on loopback: ours as a TcpStream, theirs a plain socket.
struct Pair {
  asio::io_context io;
  tcp::socket theirs{io};
  std::unique_ptr<TcpStream> ours;

  explicit Pair(TcpStream::Describe d = {}) {
    tcp::acceptor acc(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket s(io);
    s.connect(acc.local_endpoint());
    acc.accept(theirs);
    ours = std::make_unique<TcpStream>(std::move(s), std::move(d));
  }
  template <class T>
  T Run(asio::awaitable<T> a) {
    auto f = asio::co_spawn(io, std::move(a), asio::use_future);
    io.restart();
    io.run();
    return f.get();
  }
};

TEST(TcpStream, MovesBytesAndEndsEachWayAsAsked) {
  Pair p;
  ASSERT_TRUE(p.Run(p.ours->Write(asio::buffer(std::string("hello")))));
  ASSERT_TRUE(p.Run(p.ours->CloseWrite()));
  std::string got(16, '\0');
  boost::system::error_code ec;
  size_t n = asio::read(p.theirs, asio::buffer(got), ec);
  EXPECT_EQ(got.substr(0, n), "hello");
  EXPECT_EQ(ec, asio::error::eof) << "the half-close reaches the peer";
  asio::write(p.theirs, asio::buffer(std::string("back")));
  char buf[8];
  auto r = p.Run(p.ours->ReadSome(asio::buffer(buf)));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::string(buf, *r), "back") << "reads go on after the half-close";
  p.theirs.shutdown(tcp::socket::shutdown_send);
  r = p.Run(p.ours->ReadSome(asio::buffer(buf)));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0u) << "the peer's end reads as 0";
}

TEST(TcpStream, IdleConnectionLooksAliveUntilThePeerSpeaksOrLeaves) {
  {
    Pair p;
    EXPECT_TRUE(p.ours->LooksAlive());
    asio::write(p.theirs, asio::buffer(std::string("x")));
    p.io.run_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(p.ours->LooksAlive()) << "bytes nobody asked for";
  }
  {
    Pair p;
    p.theirs.close();
    p.io.run_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(p.ours->LooksAlive()) << "closed by the peer";
  }
}

TEST(TcpStream, FailuresReadAsTheOwnerNamesThem) {
  Pair p([](bool reading, const boost::system::error_code&) {
    return Error(reading ? "read from the server" : "write to the server");
  });
  p.ours->Reset();  // ours is closed now: both directions fail
  char buf[4];
  auto r = p.Run(p.ours->ReadSome(asio::buffer(buf)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "read from the server");
  auto w = p.Run(p.ours->Write(asio::buffer(std::string(1 << 20, 'x'))));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Text(), "write to the server");
  // The peer sees a reset, not an orderly end.
  boost::system::error_code ec;
  p.theirs.read_some(asio::buffer(buf), ec);
  EXPECT_EQ(ec, asio::error::connection_reset);
}

}  // namespace
}  // namespace vx::io
