#include "lib/base/steady_clock.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

namespace vx {
namespace {

using namespace std::chrono_literals;

// Starts t.WaitFor(d) on its own coroutine; *out is set when it returns.
void StartWait(boost::asio::io_context& io, SteadyTimer& t, SteadyClock::Duration d, std::optional<bool>& out) {
  boost::asio::co_spawn(
      io, [&t, d, &out]() -> boost::asio::awaitable<void> { out = co_await t.WaitFor(d); }, boost::asio::detached);
}

TEST(ManualClock, WaitsComeDueOnlyAsTheClockIsAdvanced) {
  enum class Op { Advance, Cancel };
  struct Step {
    Op op;
    SteadyClock::Duration by{};
  };
  struct Case {
    const char* name;
    SteadyClock::Duration wait;
    std::vector<Step> steps;  // applied before the waiter runs again
    std::optional<bool> want;
  } cases[] = {
      {"not due before its time", 10s, {{Op::Advance, 9s}, {Op::Advance, 999ms}}, std::nullopt},
      {"due when the clock reaches it", 10s, {{Op::Advance, 9s}, {Op::Advance, 1s}}, true},
      {"due when the clock jumps past it", 10s, {{Op::Advance, 1h}}, true},
      {"a wait of nothing is due at once", 0s, {}, true},
      {"cancelled before it is due", 10s, {{Op::Cancel}, {Op::Advance, 20s}}, false},
      {"cancelled after it came due stays due", 10s, {{Op::Advance, 10s}, {Op::Cancel}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock(SteadyClock::TimePoint{} + 1h);
    boost::asio::io_context io;
    SteadyTimer timer(io.get_executor(), SteadyClock(clock));
    std::optional<bool> got;
    StartWait(io, timer, c.wait, got);
    io.poll();
    for (const auto& s : c.steps) {
      if (s.op == Op::Advance) clock.Advance(s.by);
      if (s.op == Op::Cancel) timer.Cancel();
    }
    io.poll();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(clock.waiting(), c.want ? 0u : 1u);
  }
}

TEST(ManualClock, ClockReadsMoveWithIt) {
  ManualClock manual;
  SteadyClock clock(manual);
  auto start = clock.Now();
  manual.Advance(1500ms);
  EXPECT_EQ(clock.Now() - start, 1500ms);
}

// A timer that goes away with its wait still pending leaves nothing behind
// in the clock for a later Advance to touch.
TEST(ManualClock, DestroyedTimerLeavesTheClock) {
  ManualClock clock;
  {
    boost::asio::io_context io;
    std::optional<bool> got;
    SteadyTimer timer(io.get_executor(), SteadyClock(clock));
    StartWait(io, timer, 10s, got);
    io.poll();
    EXPECT_EQ(clock.waiting(), 1u);
  }
  EXPECT_EQ(clock.waiting(), 0u);
  clock.Advance(1min);
}

// A test thread moves the clock while another thread runs the executor the
// timers wait on: each wait ends on that executor, when its time comes.
TEST(ManualClock, AdvancedFromAThreadOtherThanTheTimers) {
  ManualClock clock;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  SteadyTimer short_wait(io.get_executor(), SteadyClock(clock)), long_wait(io.get_executor(), SteadyClock(clock));
  std::promise<bool> short_done, long_done;
  auto start = [&](SteadyTimer& t, SteadyClock::Duration d, std::promise<bool>& out) {
    boost::asio::co_spawn(
        io, [&t, d, &out]() -> boost::asio::awaitable<void> { out.set_value(co_await t.WaitFor(d)); },
        boost::asio::detached);
  };
  start(short_wait, 10s, short_done);
  start(long_wait, 20s, long_done);
  std::thread runner([&] { io.run(); });
  clock.AwaitWaiting(2);
  clock.Advance(10s);
  EXPECT_TRUE(short_done.get_future().get());
  auto rest = long_done.get_future();
  EXPECT_EQ(rest.wait_for(20ms), std::future_status::timeout);
  boost::asio::post(io, [&] { long_wait.Cancel(); });
  EXPECT_FALSE(rest.get());
  EXPECT_EQ(clock.waiting(), 0u);
  work.reset();
  runner.join();
}

// Waits renewed on the executor's thread while a test thread keeps moving
// the clock: a wait that comes due just as it starts still ends.
TEST(ManualClock, NoWaitIsLostToAnAdvanceOnAnotherThread) {
  constexpr int kWaits = 2000;
  ManualClock clock;
  boost::asio::io_context io;
  SteadyTimer timer(io.get_executor(), SteadyClock(clock));
  std::atomic<int> ended{0};
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < kWaits; ++i) {
          co_await timer.WaitFor(1s);
          ++ended;
        }
      },
      boost::asio::detached);
  std::thread runner([&] { io.run(); });
  // Bounded: a lost wait would leave the runner blocked for ever.
  for (long tries = 0; ended < kWaits && tries < 50'000'000; ++tries) clock.Advance(1s);
  EXPECT_EQ(ended.load(), kWaits);
  while (ended < kWaits) {  // ends what is left, so that a failure does not hang
    boost::asio::post(io, [&] { timer.Cancel(); });
    std::this_thread::sleep_for(1ms);
  }
  runner.join();
}

TEST(SteadyTimer, RealClockWaitsAndCancels) {
  boost::asio::io_context io;
  SteadyTimer timer(io.get_executor(), SteadyClock{});
  std::optional<bool> got;
  StartWait(io, timer, 1ms, got);
  io.run_for(5s);
  EXPECT_EQ(got, true);

  got.reset();
  StartWait(io, timer, 1h, got);
  io.restart();
  io.poll();
  timer.Cancel();
  io.run_for(5s);
  EXPECT_EQ(got, false);
}

// The real clock's call thread waits for its earliest call; forgetting that
// call while it waits, and then adding another (which wakes it), must not
// leave it reading the forgotten entry (the sanitizer tree sees it if so).
TEST(SteadyClock, ForgettingTheCallTheThreadWaitsForLeavesItSound) {
  SteadyClock clock;
  for (int i = 0; i < 20; ++i) {
    const int id = clock.CallAt(clock.After(1h), [] {});
    std::this_thread::sleep_for(2ms);  // the thread now waits for it
    clock.Forget(id);
  }
  std::promise<void> ran;
  clock.CallAt(clock.After(1ms), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace vx
