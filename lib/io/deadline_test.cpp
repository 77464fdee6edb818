#include "lib/io/deadline.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>
#include <vector>

namespace vx::io {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, RunsItsActionOnlyWhenTimeRunsOutWhileArmed) {
  enum class Step { Advance, Replace, Clear, Destroy };
  struct Case {
    const char* name;
    std::vector<std::pair<Step, SteadyClock::Duration>> steps;
    std::vector<const char*> want_ran;
    bool want_expired;
  } cases[] = {
      {"nothing before its time", {{Step::Advance, 9s}}, {}, false},
      {"the action when its time comes", {{Step::Advance, 9s}, {Step::Advance, 1s}}, {"first"}, true},
      {"the action set last", {{Step::Replace, {}}, {Step::Advance, 10s}}, {"second"}, true},
      {"no action, still expired", {{Step::Clear, {}}, {Step::Advance, 10s}}, {}, true},
      {"once only", {{Step::Advance, 10s}, {Step::Advance, 10s}}, {"first"}, true},
      {"nothing once destroyed", {{Step::Destroy, {}}, {Step::Advance, 1h}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    ManualClock manual;
    std::vector<const char*> ran;
    std::optional<Deadline> d;
    d.emplace(
        io.get_executor(), 10s, [&] { ran.push_back("first"); }, SteadyClock(manual));
    bool expired = false;
    io.poll();
    for (const auto& [step, by] : c.steps) {
      switch (step) {
        case Step::Advance: manual.Advance(by); break;
        case Step::Replace: d->OnExpiry([&] { ran.push_back("second"); }); break;
        case Step::Clear: d->OnExpiry(nullptr); break;
        case Step::Destroy: d.reset(); break;
      }
      io.restart();
      io.poll();
      if (d) expired = d->Expired();
    }
    EXPECT_EQ(ran, c.want_ran);
    EXPECT_EQ(expired, c.want_expired);
  }
}

// The action may already be queued when the operation ends: it must not run then.
TEST(Deadline, EndedBeforeAQueuedExpiryRuns) {
  boost::asio::io_context io;
  ManualClock manual;
  int ran = 0;
  {
    Deadline d(
        io.get_executor(), 10s, [&] { ++ran; }, SteadyClock(manual));
    io.poll();
    manual.Advance(10s);  // the waiter is woken, but has not run yet
  }
  io.restart();
  io.poll();
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace vx::io
