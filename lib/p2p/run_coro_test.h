// Test helper: runs one coroutine on a fresh io_context to its end.
#pragma once

#include <utility>  // before Asio

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace vx::p2p {

// f takes the executor and returns an awaitable<void>; fails the test when
// the coroutine did not finish (the loop ran out of work first).
template <class F>
void RunCoro(F f) {
  boost::asio::io_context io;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await f(io.get_executor());
        done = true;
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(done);
}

}  // namespace vx::p2p
