#include "worker/health/event_loop_probe.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vx::worker::health {
namespace {

TEST(EventLoopProbe, BeatsWhileTheLoopRunsAndLetsItEnd) {
  FakeClock clock;
  auto heartbeat = std::make_shared<Heartbeat>(&clock);
  boost::asio::io_context ioc;
  auto probe = std::make_unique<EventLoopProbe>(ioc.get_executor(), heartbeat);
  ioc.poll();  // the first beat
  clock.Advance(std::chrono::seconds(30));
  EXPECT_FALSE(heartbeat->Alive());  // the loop has not run since
  // The timer's next turn comes a second later in real time.
  ioc.run_one_for(std::chrono::seconds(5));
  EXPECT_TRUE(heartbeat->Alive());
  probe.reset();
  // Nothing left to do once the probe is gone: run() returns.
  ioc.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(ioc.stopped());
}

}  // namespace
}  // namespace vx::worker::health
