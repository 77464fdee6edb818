#include "worker/on_done.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

namespace vx::worker {
namespace {

namespace asio = boost::asio;

TEST(SleepOn, AnEndlessWaitEndsWithTheContextsError) {
  asio::io_context ioc;
  Context ctx = Context::Background().WithCancel();
  auto slept = asio::co_spawn(ioc, SleepOn(Clock::Duration::max(), ctx), asio::use_future);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.Cancel();
  });
  ioc.run();
  canceller.join();
  auto st = slept.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCanceled));
  // A short wait just ends.
  asio::io_context ioc2;
  auto brief = asio::co_spawn(ioc2, SleepOn(std::chrono::milliseconds(1), Context::Background()), asio::use_future);
  ioc2.run();
  EXPECT_TRUE(brief.get());
}

}  // namespace
}  // namespace vx::worker
