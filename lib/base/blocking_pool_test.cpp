#include "lib/base/blocking_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <vector>

namespace vx {
namespace asio = boost::asio;
namespace {

TEST(BlockingPool, RunsAtMostItsThreadsAtOnceAndAnswersOnTheCallersExecutor) {
  asio::io_context ioc;
  BlockingPool pool(2);
  std::atomic<int> running{0}, most{0};
  std::vector<std::future<int>> answers;
  for (int i = 0; i < 6; ++i) {
    answers.push_back(asio::co_spawn(
        ioc,
        [&, i]() -> asio::awaitable<int> {
          auto call = [&, i] {
            int now = ++running;
            for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --running;
            return i;
          };
          int got = co_await pool.Run(std::move(call));
          // Back on the executor's own thread.
          EXPECT_TRUE(ioc.get_executor().running_in_this_thread());
          co_return got;
        },
        asio::use_future));
  }
  // run() returns only once every answer is in.
  ioc.run();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(answers[i].get(), i);
  EXPECT_EQ(most, 2);
}

TEST(BlockingPool, StopIsSeenByCallsThatPollIt) {
  asio::io_context ioc;
  BlockingPool pool(1);
  auto done = asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<bool> {
        auto wait_for_stop = [&] {
          while (!pool.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return true;
        };
        co_return co_await pool.Run(std::move(wait_for_stop));
      },
      asio::use_future);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool.Stop();
  });
  ioc.run();
  stopper.join();
  EXPECT_TRUE(done.get());
}

}  // namespace
}  // namespace vx
