// Monotonic time without Asio: the SteadyClock handle, the ManualClock that
// tests move by hand, and calls made when the clock reaches a time, for code
// that blocks on threads. Timers for coroutines are in steady_clock.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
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
  // Now() + d; a time too far for the clock is the end of time, so a wait
  // that long is a wait for ever.
  TimePoint After(Duration d) const;
  bool manual() const { return manual_ != nullptr; }

  // Calls fn once the clock reaches `when` and returns an id for Forget.
  // On the real clock one process-wide thread makes the calls; on a manual
  // clock the thread that advances it does, and a call already due is made
  // at once (returning 0). fn may be running while Forget is called, so it
  // owns, or holds weakly, all it touches.
  int CallAt(TimePoint when, std::function<void()> fn) const;
  // Drops a call not yet made.
  void Forget(int id) const;

 private:
  friend class SteadyTimer;
  ManualClock* manual_ = nullptr;
};

// Time that moves only when Advance is called. Everything here is safe from
// any thread, so a test thread can move time while others block on it or
// run an executor whose timers wait on it. It outlives its waits.
class ManualClock {
 public:
  explicit ManualClock(SteadyClock::TimePoint start = SteadyClock::TimePoint{}) : now_(start) {}
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  SteadyClock::TimePoint Now() const {
    std::lock_guard lk(mu_);
    return now_;
  }
  // Moves time on by d and wakes every wait that came due; the woken
  // coroutines run once the caller yields (from another thread than the
  // timer's executor: once that executor runs), calls that came due are made
  // before Advance returns. A wait that is renewed when it wakes comes due
  // again only on a later Advance.
  void Advance(SteadyClock::Duration d);
  // Waits and calls not yet due.
  size_t waiting() const;
  // Blocks until at least n waits and calls are pending, so that a test
  // knows another thread has started waiting before it moves time.
  void AwaitWaiting(size_t n) const;

 private:
  friend class SteadyClock;
  friend class SteadyTimer;
  void Remove(SteadyTimer* t);
  int CallAt(SteadyClock::TimePoint when, std::function<void()> fn);
  void Forget(int id);

  struct Call {
    SteadyClock::TimePoint when;
    std::function<void()> fn;
  };
  mutable std::mutex mu_;
  mutable std::condition_variable added_;
  SteadyClock::TimePoint now_;
  std::vector<SteadyTimer*> waiting_;
  std::map<int, Call> calls_;
  int next_call_ = 1;
};

inline SteadyClock::TimePoint SteadyClock::Now() const {
  return manual_ ? manual_->Now() : std::chrono::steady_clock::now();
}

inline SteadyClock::TimePoint SteadyClock::After(Duration d) const {
  const TimePoint now = Now();
  if (d <= Duration::zero()) return now;  // already due
  return d >= TimePoint::max() - now ? TimePoint::max() : now + d;
}

}  // namespace vx
