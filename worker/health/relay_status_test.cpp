#include "worker/health/relay_status.h"

#include <gtest/gtest.h>

namespace vx::worker::health {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Why(const Status& st) { return st ? "ready" : st.error().Text(); }

TEST(RelayStatus, SaysWhyItIsNotReady) {
  FakeClock clock;
  RelayStatus s(&clock);
  s.ExpectListeners(2);
  EXPECT_EQ(Why(s.Ready()), "not connected to a relay: starting");
  s.Attempting(1);
  EXPECT_EQ(Why(s.Ready()), "not connected to a relay: attempt 1 in progress");
  s.AttemptFailed(4, seconds(5));
  EXPECT_EQ(Why(s.Ready()), "not connected to a relay: attempt 4, next try in 5s");
  clock.Advance(milliseconds(1500));
  EXPECT_EQ(Why(s.Ready()), "not connected to a relay: attempt 4, next try in 4s");
  clock.Advance(seconds(10));  // overdue: the loop has not started it yet
  EXPECT_EQ(Why(s.Ready()), "not connected to a relay: attempt 4, next try in 0s");
  // The longest wait does not overflow the clock.
  s.AttemptFailed(90, Clock::Duration::max());
  EXPECT_NE(Why(s.Ready()).find("attempt 90, next try in "), std::string::npos);

  uint64_t gen = s.Connected(1);
  EXPECT_EQ(Why(s.Ready()), "listeners not serving yet: 0 of 2 started");
  s.ListenerServing(gen);
  EXPECT_EQ(Why(s.Ready()), "listeners not serving yet: 1 of 2 started");
  s.ListenerServing(gen);
  EXPECT_EQ(Why(s.Ready()), "ready");

  s.Disconnected();
  EXPECT_EQ(Why(s.Ready()), "not connected to a relay: connection closed, reconnecting");
  s.Stopping();
  EXPECT_EQ(Why(s.Ready()), "stopping");
}

TEST(RelayStatus, ListenersOfAnOlderConnectionDoNotCount) {
  FakeClock clock;
  RelayStatus s(&clock);
  s.ExpectListeners(1);
  uint64_t old_gen = s.Connected(1);
  s.Disconnected();
  s.ListenerServing(old_gen);  // late report while reconnecting
  uint64_t gen = s.Connected(2);
  s.ListenerServing(old_gen);
  EXPECT_EQ(Why(s.Ready()), "listeners not serving yet: 0 of 1 started");
  s.ListenerServing(gen);
  EXPECT_EQ(Why(s.Ready()), "ready");
}

TEST(RelayStatus, NothingToServeIsReadyOnceConnected) {
  FakeClock clock;
  RelayStatus s(&clock);
  s.ExpectListeners(0);
  s.Connected(1);
  EXPECT_EQ(Why(s.Ready()), "ready");
  s.Connected(0);
  EXPECT_EQ(Why(s.Ready()), "not connected to a relay: the service named no relay peer");
}

TEST(Heartbeat, StaleAfterTheLimit) {
  FakeClock clock;
  Heartbeat h(&clock);
  clock.Advance(std::chrono::minutes(5));  // preparing before the loop starts
  EXPECT_TRUE(h.Alive());
  h.Beat();
  clock.Advance(Heartbeat::kLimit);
  EXPECT_TRUE(h.Alive());
  clock.Advance(seconds(2));
  EXPECT_EQ(Why(h.Alive()), "event loop has not run for 12s");
  h.Beat();
  EXPECT_TRUE(h.Alive());
}

}  // namespace
}  // namespace vx::worker::health
