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
#include <vector>

namespace vx {

class ManualClock;
class SteadyTimer;

// A cheap handle, copied into whatever needs the time: reading it is a
// branch and an inline call, no virtual call.
class SteadyClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  SteadyClock() = default;  // the real clock
  explicit SteadyClock(ManualClock& manual) : manual_(&manual) {}
  TimePoint Now() const;

 private:
  friend class SteadyTimer;
  ManualClock* manual_ = nullptr;
};

// Time that moves only when Advance is called. Use it, and the timers on it,
// from the executor's thread; it outlives its timers.
class ManualClock {
 public:
  explicit ManualClock(SteadyClock::TimePoint start = SteadyClock::TimePoint{}) : now_(start) {}
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  SteadyClock::TimePoint Now() const { return now_; }
  // Moves time on by d and wakes every wait that came due; the woken
  // coroutines run once the caller yields. A wait that is renewed when it
  // wakes comes due again only on a later Advance.
  void Advance(SteadyClock::Duration d);
  // Waits not yet due.
  size_t waiting() const { return waiting_.size(); }

 private:
  friend class SteadyTimer;
  void Remove(SteadyTimer* t);
  SteadyClock::TimePoint now_;
  std::vector<SteadyTimer*> waiting_;
};

inline SteadyClock::TimePoint SteadyClock::Now() const {
  return manual_ ? manual_->Now() : std::chrono::steady_clock::now();
}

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
  // clock reaches deadline_ (due_ set) or by Cancel() (due_ clear).
  SteadyClock::TimePoint deadline_{};
  bool due_ = false;
};

}  // namespace vx
