#include "lib/base/async.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx {
namespace {

namespace asio = boost::asio;

// Runs what is ready; the context stops whenever it runs out of work, so it
// is restarted first.
void Settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

template <class Waitable>
void CountWhenWoken(asio::io_context& io, Waitable& w, int& woken) {
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await w.Wait();
        ++woken;
      },
      asio::detached);
}

TEST(Notifier, WakesEveryWaiterOnceAndOnlyThoseAlreadyWaiting) {
  asio::io_context io;
  Notifier n(io.get_executor());
  n.NotifyAll();  // nobody waits yet: wakes nobody later
  int woken = 0;
  for (int i = 0; i < 3; ++i) CountWhenWoken(io, n, woken);
  Settle(io);
  EXPECT_EQ(woken, 0);
  n.NotifyAll();
  Settle(io);
  EXPECT_EQ(woken, 3);

  // A wait started after the wake-up blocks until the next one.
  CountWhenWoken(io, n, woken);
  Settle(io);
  EXPECT_EQ(woken, 3);
  n.NotifyAll();
  Settle(io);
  EXPECT_EQ(woken, 4);
}

TEST(AsyncSignal, WaitReturnsOnceFiredWhetherBeforeOrAfter) {
  struct Case {
    const char* name;
    bool fire_before_wait;
  };
  for (const Case& c : {Case{"fired before the wait", true}, Case{"fired while waiting", false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    AsyncSignal s(io.get_executor());
    if (c.fire_before_wait) s.Fire();
    int woken = 0;
    CountWhenWoken(io, s, woken);
    CountWhenWoken(io, s, woken);
    Settle(io);
    EXPECT_EQ(woken, c.fire_before_wait ? 2 : 0);
    s.Fire();
    s.Fire();  // firing again changes nothing
    Settle(io);
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(s.Fired());
    CountWhenWoken(io, s, woken);  // later waits return at once
    Settle(io);
    EXPECT_EQ(woken, 3);
  }
}

// A task that waits for its signal, then ends with the given outcome.
asio::awaitable<Status> EndsWhen(AsyncSignal& go, std::optional<std::string> error, std::vector<std::string>& ended,
                                 std::string name) {
  co_await go.Wait();
  ended.push_back(name);
  if (error) co_return Fail(*error);
  co_return Ok();
}

TEST(AsyncTaskGroup, WaitsForAllTasksAndKeepsTheFirstError) {
  struct Case {
    const char* name;
    std::optional<std::string> a_error, b_error, c_error;  // tasks end in the order b, a, c
    std::optional<std::string> want_error;
  };
  const Case cases[] = {
      {"all succeed", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"one fails", "a failed", std::nullopt, std::nullopt, "a failed"},
      {"the earliest failure wins", "a failed", "b failed", "c failed", "b failed"},
      {"a later failure does not replace it", std::nullopt, "b failed", "c failed", "b failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    AsyncSignal go_a(io.get_executor()), go_b(io.get_executor()), go_c(io.get_executor());
    std::vector<std::string> ended;
    std::optional<Status> result;
    AsyncTaskGroup group(io.get_executor());
    group.Spawn(EndsWhen(go_a, c.a_error, ended, "a"));
    group.Spawn(EndsWhen(go_b, c.b_error, ended, "b"));
    group.Spawn(EndsWhen(go_c, c.c_error, ended, "c"));
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await group.Wait(); }, asio::detached);
    Settle(io);
    go_b.Fire();
    Settle(io);
    go_a.Fire();
    Settle(io);
    EXPECT_FALSE(result.has_value()) << "Wait returned while a task was still running";
    go_c.Fire();
    Settle(io);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(ended, (std::vector<std::string>{"b", "a", "c"}));
    if (c.want_error) {
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error().Text(), *c.want_error);
    } else {
      EXPECT_TRUE(*result);
    }
  }
}

TEST(AsyncTaskGroup, EmptyGroupIsOkAndAThrowingTaskIsAnError) {
  asio::io_context io;
  std::optional<Status> empty, thrown;
  AsyncTaskGroup none(io.get_executor());
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { empty = co_await none.Wait(); }, asio::detached);
  AsyncTaskGroup throwing(io.get_executor());
  throwing.Spawn([]() -> asio::awaitable<Status> {
    throw std::runtime_error("boom");
    co_return Ok();
  }());
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { thrown = co_await throwing.Wait(); }, asio::detached);
  io.run();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(*empty);
  ASSERT_TRUE(thrown.has_value());
  ASSERT_FALSE(*thrown);
  EXPECT_EQ(thrown->error().Text(), "task failed with an exception");
}

}  // namespace
}  // namespace vx
