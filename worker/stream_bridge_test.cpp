#include "worker/stream_bridge.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "lib/p2p/memstream.h"

namespace vx::worker {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

p2p::MemStreamOptions SmallPipe() {
  p2p::MemStreamOptions o;
  o.capacity = 4096;
  return o;
}

// Two event loops on two threads: the stream's and the session's.
struct Loops {
  asio::io_context home{1}, away{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep_home = asio::make_work_guard(home),
                                                             keep_away = asio::make_work_guard(away);
  std::thread home_thread{[this] { home.run(); }}, away_thread{[this] { away.run(); }};
  ~Loops() {
    keep_home.reset();
    keep_away.reset();
    home.stop();
    away.stop();
    home_thread.join();
    away_thread.join();
  }
  template <class T>
  T On(asio::io_context& where, asio::awaitable<T> task) {
    auto f = asio::co_spawn(where, std::move(task), asio::use_future);
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
  }
};

asio::awaitable<std::string> ReadAll(std::shared_ptr<p2p::Stream> s) {
  std::string got;
  char buf[3000];
  for (;;) {
    auto n = co_await s->ReadSome(asio::buffer(buf));
    if (!n || *n == 0) break;
    got.append(buf, *n);
  }
  co_return got;
}

asio::awaitable<bool> WriteAll(std::shared_ptr<p2p::Stream> s, std::string data, size_t chunk) {
  for (size_t off = 0; off < data.size(); off += chunk) {
    auto st = co_await s->Write(asio::buffer(data.data() + off, std::min(chunk, data.size() - off)));
    if (!st) co_return false;
  }
  co_return static_cast<bool>(co_await s->CloseWrite());
}

TEST(BridgedStream, BytesCrossBothWaysInOrderAndTheEndsArrive) {
  Loops loops;
  auto [mine, peer] = p2p::MakeStreamPair(loops.home.get_executor(), SmallPipe());
  auto bridged = std::make_shared<BridgedStream>(loops.home.get_executor(), loops.away.get_executor(), mine);
  bridged->Start();
  std::string up(3 * BridgedStream::kWindow + 12345, '\0');
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<char>('a' + i % 26);
  auto peer_reads = asio::co_spawn(loops.home, ReadAll(peer), asio::use_future);
  EXPECT_TRUE(loops.On(loops.away, WriteAll(bridged, up, 1000)));
  ASSERT_EQ(peer_reads.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(peer_reads.get(), up) << "every byte, in order, then the half-close";
  std::string down(BridgedStream::kWindow * 2, 'z');
  auto session_reads = asio::co_spawn(loops.away, ReadAll(bridged), asio::use_future);
  EXPECT_TRUE(loops.On(loops.home, WriteAll(peer, down, 7000)));
  ASSERT_EQ(session_reads.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(session_reads.get(), down);
  EXPECT_EQ(bridged->Protocol(), "/test/1.0.0");
}

TEST(BridgedStream, AWriteWaitingForRoomEndsWhenTheStreamIsClosed) {
  Loops loops;
  auto [mine, peer] = p2p::MakeStreamPair(loops.home.get_executor(), SmallPipe());
  auto bridged = std::make_shared<BridgedStream>(loops.home.get_executor(), loops.away.get_executor(), mine);
  bridged->Start();
  // The peer never reads: the writer gets kWindow ahead, then waits.
  auto writing = asio::co_spawn(loops.away, WriteAll(bridged, std::string(4 * BridgedStream::kWindow, 'x'), 4096),
                                asio::use_future);
  EXPECT_EQ(writing.wait_for(300ms), std::future_status::timeout) << "the writer runs ahead without bound";
  asio::post(loops.away, [b = bridged] { b->Close(); });
  ASSERT_EQ(writing.wait_for(20s), std::future_status::ready) << "the close leaves the writer waiting";
  EXPECT_FALSE(writing.get());
}

}  // namespace
}  // namespace vx::worker
