// The AWS "standard" retry mode: a few attempts for throttling, transient
// service errors and network failures, with exponential backoff and full
// jitter, and a shared quota that stops retry storms when a service is down.
#pragma once

#include <chrono>
#include <mutex>
#include <string_view>

namespace vx::aws {

bool IsThrottlingCode(std::string_view code);
bool IsTransientCode(std::string_view code);
bool IsRetryableStatus(int status);
// Codes with which services refuse a request dated too far from their clock.
bool IsClockSkewCode(std::string_view code);

// Wait before retry number `attempt` (1 for the first retry):
// random[0,1) * 2^attempt seconds, at most 20 seconds.
std::chrono::nanoseconds RetryBackoff(int attempt, double random01);

// The token bucket of the standard mode: 500 tokens, a retry costs 5 (10 for
// a network failure), a success after a retry gives them back, a first-try
// success adds one.
class RetryQuota {
 public:
  bool Acquire(bool network_failure);
  void Release(bool after_retry, bool network_failure);
  int Available() const;

 private:
  mutable std::mutex mu_;
  int tokens_ = 500;
};

}  // namespace vx::aws
