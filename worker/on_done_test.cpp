#include "worker/on_done.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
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

TEST(SleepOn, WaitsOnTheSteadyClockItIsGiven) {
  asio::io_context ioc;
  ManualClock manual;
  auto slept = asio::co_spawn(ioc, SleepOn(std::chrono::seconds(5), Context::Background(), SteadyClock(manual)),
                              asio::use_future);
  ioc.poll();
  manual.Advance(std::chrono::milliseconds(4999));
  ioc.restart();
  ioc.poll();
  EXPECT_EQ(slept.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "ended before its time";
  manual.Advance(std::chrono::milliseconds(1));
  ioc.restart();
  ioc.poll();
  ASSERT_EQ(slept.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(slept.get());
}

}  // namespace
}  // namespace vx::worker
