// Time comes through this interface so that backoffs, polls and expiry can be
// tested without sleeping. Production code uses SystemClock(); tests pass a
// FakeClock whose Sleep advances virtual time at once.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "lib/base/context.h"

namespace vx {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Sleeps for d or until ctx is done; returns ctx.Err() when interrupted.
  virtual Status Sleep(const Context& ctx, Duration d) = 0;
};

// The real clock.
Clock& SystemClock();

// Virtual time for tests: Sleep records the wait and advances Now().
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{})
      : now_(start) {}
  std::chrono::system_clock::time_point Now() const override {
    std::lock_guard lk(mu_);
    return now_;
  }
  Status Sleep(const Context& ctx, Duration d) override {
    if (auto e = ctx.Err(); !e) return e;
    std::lock_guard lk(mu_);
    sleeps_.push_back(d);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    return Ok();
  }
  void Advance(Duration d) {
    std::lock_guard lk(mu_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  std::vector<Duration> Sleeps() const {
    std::lock_guard lk(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  std::vector<Duration> sleeps_;
};

}  // namespace vx
