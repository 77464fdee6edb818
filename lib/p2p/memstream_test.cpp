#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "lib/p2p/memstream.h"
#include "lib/p2p/run_coro_test.h"

namespace vx::p2p {
namespace {

TEST(MemStream, TransfersClosesAndResets) {
  RunCoro([](asio::any_io_executor ex) -> asio::awaitable<void> {
    MemStreamOptions o;
    o.capacity = 8;
    auto [a, b] = MakeStreamPair(ex, o);
    std::string got;
    // The writer blocks on the small buffer until the reader drains it.
    asio::co_spawn(
        ex,
        [a = a]() -> asio::awaitable<void> {
          std::string msg(100, 'x');
          auto st = co_await a->Write(asio::buffer(msg));
          EXPECT_TRUE(st.has_value());
          co_await a->CloseWrite();
        },
        asio::detached);
    char buf[16];
    while (true) {
      auto n = co_await b->ReadSome(asio::buffer(buf));
      EXPECT_TRUE(n.has_value());
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    EXPECT_EQ(got, std::string(100, 'x'));
    // b can still write after a closed its side.
    EXPECT_TRUE((co_await b->Write(asio::buffer("hi", 2))).has_value());
    auto n = co_await a->ReadSome(asio::buffer(buf));
    EXPECT_EQ(n.value(), 2u);
    b->Reset();
    auto r = co_await a->ReadSome(asio::buffer(buf));
    EXPECT_FALSE(r.has_value());
    if (r) co_return;
    EXPECT_TRUE(r.error().Is(ErrStreamReset));
    EXPECT_FALSE((co_await a->Write(asio::buffer("x", 1))).has_value());
  });
}

}  // namespace
}  // namespace vx::p2p
