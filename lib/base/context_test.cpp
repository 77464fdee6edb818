#include "lib/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace vx {
namespace {

using namespace std::chrono_literals;

TEST(Context, ChildCancelledWithParent) {
  auto parent = Context::Background().WithCancel();
  auto child = parent.WithCancel();
  int fired = 0;
  child.OnDone([&] { ++fired; });
  EXPECT_FALSE(child.Done());
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().error().Is(ErrCanceled));
  EXPECT_EQ(fired, 1);
  child.OnDone([&] { ++fired; });  // already done: runs at once
  EXPECT_EQ(fired, 2);
}

TEST(Context, CancellingChildLeavesParent) {
  auto parent = Context::Background().WithCancel();
  auto child = parent.WithCancel();
  child.Cancel();
  EXPECT_FALSE(parent.Done());
}

TEST(Context, DeadlineFiresWithoutPolling) {
  auto ctx = Context::Background().WithTimeout(std::chrono::milliseconds(20));
  EXPECT_TRUE(ctx.WaitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(ctx.Err().error().Is(ErrDeadlineExceeded));
  auto child = ctx.WithCancel();
  EXPECT_TRUE(child.Err().error().Is(ErrDeadlineExceeded));
}

TEST(Context, TimeoutTooLongForTheClockNeverExpires) {
  auto ctx = Context::Background().WithTimeout(Context::Duration::max());
  EXPECT_EQ(ctx.Deadline(), Context::TimePoint::max());
  EXPECT_FALSE(ctx.WaitFor(30ms));
  EXPECT_FALSE(ctx.Done());
}

// Deadlines of a parent and its child on a manual clock: which of them is
// done, and with which error, as time moves on.
TEST(ContextOnManualClock, DeadlinesOfParentAndChild) {
  struct Case {
    const char* name;
    std::optional<Context::Duration> parent, child;  // timeouts; none: WithCancel
    Context::Duration advance;
    bool parent_done, child_done;
    Context::Duration child_deadline;  // from the start; 0: none
  } cases[] = {
      {"child's own deadline, not yet", std::nullopt, 10s, 9999ms, false, false, 10s},
      {"child's own deadline reached", std::nullopt, 10s, 10s, false, true, 10s},
      {"child earlier than parent", 20s, 5s, 5s, false, true, 5s},
      {"parent earlier than child ends the child", 5s, 20s, 5s, true, true, 5s},
      {"parent's deadline passes to a plain child", 5s, std::nullopt, 5s, true, true, 5s},
      {"a jump far past both", 5s, 20s, 1h, true, true, 5s},
      {"no deadline at all", std::nullopt, std::nullopt, 1h, false, false, 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = SteadyClock::TimePoint{} + 1h;
    ManualClock clock(start);
    auto root = Context::Background(SteadyClock(clock));
    auto parent = c.parent ? root.WithTimeout(*c.parent) : root.WithCancel();
    auto child = c.child ? parent.WithTimeout(*c.child) : parent.WithCancel();
    if (c.child_deadline > 0s) EXPECT_EQ(child.Deadline(), start + c.child_deadline);
    else EXPECT_EQ(child.Deadline(), std::nullopt);
    int fired = 0;
    child.OnDone([&] { ++fired; });
    clock.Advance(c.advance);
    EXPECT_EQ(parent.Done(), c.parent_done);
    EXPECT_EQ(child.Done(), c.child_done);
    EXPECT_EQ(fired, c.child_done ? 1 : 0);
    if (c.parent_done) {
      EXPECT_TRUE(parent.Err().error().Is(ErrDeadlineExceeded));
    }
    if (c.child_done) {
      ASSERT_FALSE(child.Err());
      EXPECT_TRUE(child.Err().error().Is(ErrDeadlineExceeded));
      EXPECT_EQ(child.Err().error().Message(), "context deadline exceeded");
    }
    EXPECT_FALSE(root.Done());
  }
}

TEST(ContextOnManualClock, DeadlineAlreadyPassedIsDoneAtOnce) {
  ManualClock clock;
  auto ctx = Context::Background(SteadyClock(clock)).WithTimeout(0s);
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(ctx.Err().error().Is(ErrDeadlineExceeded));
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST(ContextOnManualClock, ContextsThatGoAwayLeaveNoWaitsBehind) {
  ManualClock clock;
  auto root = Context::Background(SteadyClock(clock));
  {
    auto dropped = root.WithTimeout(10s);
    auto cancelled = root.WithTimeout(10s);
    EXPECT_EQ(clock.waiting(), 2u);
    cancelled.Cancel();
    EXPECT_EQ(clock.waiting(), 1u);
  }
  EXPECT_EQ(clock.waiting(), 0u);
}

// A thread blocked in WaitFor wakes when the clock, moved by another
// thread, reaches its timeout or the context's deadline.
TEST(ContextOnManualClock, WaitForRunsInVirtualTime) {
  struct Case {
    const char* name;
    std::optional<Context::Duration> deadline;
    Context::Duration wait;
    Context::Duration first, second;  // the waiter is still blocked after first
    bool want;
  } cases[] = {
      {"the wait's own time passes", std::nullopt, 30s, 29s, 1s, false},
      {"the deadline comes first", 10s, 30s, 9s, 1s, true},
      {"a wait for ever ends with the deadline", 10s, Context::Duration::max(), 9s, 1h, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    auto root = Context::Background(SteadyClock(clock));
    auto ctx = c.deadline ? root.WithTimeout(*c.deadline) : root.WithCancel();
    const size_t before = clock.waiting();
    std::atomic<int> got{-1};
    std::thread waiter([&] { got = ctx.WaitFor(c.wait) ? 1 : 0; });
    clock.AwaitWaiting(before + 1);
    clock.Advance(c.first);
    std::this_thread::sleep_for(5ms);  // time for a wrong wake-up to show
    EXPECT_EQ(got.load(), -1);
    clock.Advance(c.second);
    waiter.join();
    EXPECT_EQ(got.load(), c.want ? 1 : 0);
    EXPECT_EQ(clock.waiting(), 0u);
  }
}

TEST(ContextOnManualClock, CancelWakesABlockedWait) {
  ManualClock clock;
  auto ctx = Context::Background(SteadyClock(clock)).WithCancel();
  std::atomic<int> got{-1};
  std::thread waiter([&] { got = ctx.WaitFor(1h) ? 1 : 0; });
  clock.AwaitWaiting(1);
  ctx.Cancel();
  waiter.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_TRUE(ctx.Err().error().Is(ErrCanceled));
  EXPECT_EQ(clock.waiting(), 0u);
}

// Cancel and expiry at the same moment on two threads: one of them wins,
// callbacks run once, and a child reports what its parent does.
TEST(ContextOnManualClock, CancellationRacingExpiry) {
  for (int i = 0; i < 300; ++i) {
    ManualClock clock;
    auto ctx = Context::Background(SteadyClock(clock)).WithTimeout(1s);
    auto child = ctx.WithCancel();
    std::atomic<int> fired{0}, child_fired{0};
    ctx.OnDone([&] { ++fired; });
    child.OnDone([&] { ++child_fired; });
    std::atomic<bool> go{false};
    std::thread canceller([&] {
      while (!go) std::this_thread::yield();
      ctx.Cancel();
    });
    std::thread advancer([&] {
      while (!go) std::this_thread::yield();
      clock.Advance(1s);
    });
    go = true;
    canceller.join();
    advancer.join();
    ASSERT_TRUE(ctx.Done());
    ASSERT_TRUE(child.Done());
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(child_fired.load(), 1);
    const bool expired = ctx.Err().error().Is(ErrDeadlineExceeded);
    EXPECT_TRUE(expired || ctx.Err().error().Is(ErrCanceled));
    EXPECT_EQ(child.Err().error().Is(ErrDeadlineExceeded), expired);
    EXPECT_EQ(clock.waiting(), 0u);
  }
}

}  // namespace
}  // namespace vx
