// The AWS "standard" retry mode: a few attempts for throttling, transient
// service errors and network failures, with capped exponential backoff and
// full jitter, and a shared quota that stops retry storms when a service is
// down. The "adaptive" mode adds client-side rate limiting (rate_limiter.h).
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

namespace vx::aws {

bool IsThrottlingCode(std::string_view code);
bool IsThrottlingStatus(int status);
bool IsTransientCode(std::string_view code);
bool IsRetryableStatus(int status);
// Codes with which services refuse a request dated too far from their clock.
bool IsClockSkewCode(std::string_view code);

// Wait before retry number `attempt` (1 for the first retry):
// random01 * base * 2^(attempt-1), at most 20 seconds; the base is 1 second
// after throttling and 50 milliseconds after other failures.
std::chrono::nanoseconds RetryBackoff(int attempt, bool throttling, double random01);

// The wait an answer's x-amz-retry-after header asks for (milliseconds);
// nullopt when absent, malformed, zero or negative.
std::optional<std::chrono::nanoseconds> RetryAfterHeader(std::string_view value);

// The wait before a retry: the backoff, or what the service asked for when
// that is longer, but never more than five seconds beyond the backoff.
std::chrono::nanoseconds RetryWait(std::chrono::nanoseconds backoff,
                                   std::optional<std::chrono::nanoseconds> retry_after);

// The token bucket of the standard mode: 500 tokens; a retry costs 5 after
// throttling and 14 after any other failure (network failures and time-outs
// included); a success gives back what its retry cost, a first-try success
// adds one.
class RetryQuota {
 public:
  static constexpr int kCapacity = 500;
  static constexpr int kThrottlingRetryCost = 5;
  static constexpr int kRetryCost = 14;
  static constexpr int kNoRetryIncrement = 1;

  // The cost taken for one retry, or nullopt when the quota is spent.
  std::optional<int> Acquire(bool throttling);
  // After a success: `cost` is what the retry that succeeded took (0 when
  // the first attempt succeeded).
  void Release(int cost);
  int Available() const;

 private:
  mutable std::mutex mu_;
  int tokens_ = kCapacity;
};

}  // namespace vx::aws
