// Monotonic time and timers for coroutines on an Asio executor. A default
// SteadyClock is std::chrono::steady_clock with Asio's own timers; one made
// from a ManualClock reads that clock instead, and its timers come due only
// when a test advances it, so time-outs are tested without waiting.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "lib/base/steady_time.h"

namespace vx {

// One wait at a time, on the clock it was made with.
class SteadyTimer {
 public:
  SteadyTimer(const boost::asio::any_io_executor& ex, SteadyClock clock) : timer_(ex), clock_(clock) {}
  ~SteadyTimer();
  SteadyTimer(const SteadyTimer&) = delete;
  SteadyTimer& operator=(const SteadyTimer&) = delete;
  // True when d has passed on the clock, false when Cancel() came first.
  boost::asio::awaitable<bool> WaitFor(SteadyClock::Duration d);
  // Ends the wait in progress, if any.
  void Cancel();

 private:
  friend class ManualClock;
  boost::asio::steady_timer timer_;
  SteadyClock clock_;
  // With a manual clock: timer_ waits for ever and is cancelled when the
  // clock reaches deadline_ (due_ set) or by Cancel() (due_ clear). The
  // clock may be advanced on another thread: it sets due_ under its lock and
  // has the cancel made on the timer's executor, through link_, which tells
  // it whether the timer and that wait are still there.
  struct Link {
    SteadyTimer* timer;
    uint64_t wait = 0;  // counts the waits
  };
  std::shared_ptr<Link> link_;  // made by the first wait
  SteadyClock::TimePoint deadline_{};
  bool due_ = false;  // under the manual clock's lock
};

}  // namespace vx
