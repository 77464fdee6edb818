// Client-side rate limiting of the "adaptive" retry mode. Until a service
// first throttles, requests go out freely. From then on every attempt takes
// a token from a bucket whose fill rate follows the measured sending rate:
// cut to 70% at each throttling answer and grown back along a cubic curve
// while answers succeed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "lib/base/clock.h"

namespace vx::aws {

class ClientRateLimiter {
 public:
  explicit ClientRateLimiter(Clock* clock) : clock_(clock) {}

  // Waits (on the clock) until the bucket allows one more request. A change
  // of the fill rate wakes the waiters, which then wait for the new rate.
  Status Acquire(const Context& ctx);
  // After each answer: whether the service throttled.
  void Update(bool throttled);

  // For tests and diagnostics: requests per second allowed, 0 until the
  // first throttling.
  double FillRate() const;

 private:
  double NowSeconds() const;
  void Refill(double now);
  void UpdateMeasuredRate(double now);
  void SetBucketRate(double rps, double now);

  Clock* clock_;
  mutable std::mutex mu_;
  // One per waiter; cancelled when the fill rate changes.
  std::map<uint64_t, Context> wakes_{};
  uint64_t next_wake_ = 0;
  bool enabled_ = false;
  double fill_rate_ = 0, max_capacity_ = 0, capacity_ = 0;
  double last_refill_ = -1;
  double measured_rate_ = 0, last_rate_bucket_ = -1;
  int request_count_ = 0;
  double last_max_rate_ = 0, last_throttle_ = 0, time_window_ = 0;
};

}  // namespace vx::aws
