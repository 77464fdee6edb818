#include "lib/aws/retry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vx::aws {

namespace {
constexpr double kMaxBackoffSeconds = 20.0;
constexpr auto kRetryAfterBeyondBackoff = std::chrono::seconds(5);
}  // namespace

bool IsThrottlingCode(std::string_view code) {
  static constexpr std::array<std::string_view, 14> kCodes = {"Throttling",
                                                              "ThrottlingException",
                                                              "ThrottledException",
                                                              "RequestThrottledException",
                                                              "TooManyRequestsException",
                                                              "ProvisionedThroughputExceededException",
                                                              "TransactionInProgressException",
                                                              "RequestLimitExceeded",
                                                              "BandwidthLimitExceeded",
                                                              "LimitExceededException",
                                                              "RequestThrottled",
                                                              "SlowDown",
                                                              "PriorRequestNotComplete",
                                                              "EC2ThrottledException"};
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

bool IsThrottlingStatus(int status) { return status == 429; }

bool IsTransientCode(std::string_view code) {
  return code == "RequestTimeout" || code == "RequestTimeoutException" || code == "InternalError" ||
         code == "IDPCommunicationError";
}

bool IsClockSkewCode(std::string_view code) {
  return code == "RequestTimeTooSkewed" || code == "RequestExpired" || code == "InvalidSignatureException" ||
         code == "SignatureDoesNotMatch" || code == "AuthFailure" || code == "RequestInTheFuture";
}

bool IsRetryableStatus(int status) { return status == 500 || status == 502 || status == 503 || status == 504; }

std::chrono::nanoseconds RetryBackoff(int attempt, bool throttling, double random01) {
  double base = throttling ? 1.0 : 0.05;
  double ceiling = std::min(base * std::pow(2.0, std::max(0, attempt - 1)), kMaxBackoffSeconds);
  double secs = std::clamp(random01, 0.0, 1.0) * ceiling;
  return std::chrono::nanoseconds(static_cast<int64_t>(secs * 1e9));
}

std::optional<std::chrono::nanoseconds> RetryAfterHeader(std::string_view v) {
  if (v.empty() || v.size() > 12) return std::nullopt;
  int64_t ms = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    ms = ms * 10 + (c - '0');
  }
  if (ms == 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

std::chrono::nanoseconds RetryWait(std::chrono::nanoseconds backoff,
                                   std::optional<std::chrono::nanoseconds> retry_after) {
  if (!retry_after) return backoff;
  return std::max(backoff, std::min<std::chrono::nanoseconds>(*retry_after, backoff + kRetryAfterBeyondBackoff));
}

std::optional<int> RetryQuota::Acquire(bool throttling) {
  std::lock_guard lk(mu_);
  int cost = throttling ? kThrottlingRetryCost : kRetryCost;
  if (tokens_ < cost) return std::nullopt;
  tokens_ -= cost;
  return cost;
}

void RetryQuota::Release(int cost) {
  std::lock_guard lk(mu_);
  tokens_ = std::min(kCapacity, tokens_ + (cost > 0 ? cost : kNoRetryIncrement));
}

int RetryQuota::Available() const {
  std::lock_guard lk(mu_);
  return tokens_;
}

}  // namespace vx::aws
