#include "lib/aws/retry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vx::aws {

bool IsThrottlingCode(std::string_view code) {
  static constexpr std::array<std::string_view, 14> kCodes = {
      "Throttling", "ThrottlingException", "ThrottledException", "RequestThrottledException",
      "TooManyRequestsException", "ProvisionedThroughputExceededException", "TransactionInProgressException",
      "RequestLimitExceeded", "BandwidthLimitExceeded", "LimitExceededException", "RequestThrottled", "SlowDown",
      "PriorRequestNotComplete", "EC2ThrottledException"};
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

bool IsTransientCode(std::string_view code) {
  return code == "RequestTimeout" || code == "RequestTimeoutException" || code == "InternalError" ||
         code == "IDPCommunicationError";
}

bool IsClockSkewCode(std::string_view code) {
  return code == "RequestTimeTooSkewed" || code == "RequestExpired" || code == "InvalidSignatureException" ||
         code == "SignatureDoesNotMatch" || code == "AuthFailure" || code == "RequestInTheFuture";
}

bool IsRetryableStatus(int status) { return status == 500 || status == 502 || status == 503 || status == 504; }

std::chrono::nanoseconds RetryBackoff(int attempt, double random01) {
  double secs = std::min(random01 * std::pow(2.0, attempt), 20.0);
  return std::chrono::nanoseconds(static_cast<long long>(secs * 1e9));
}

bool RetryQuota::Acquire(bool network_failure) {
  std::lock_guard lk(mu_);
  int cost = network_failure ? 10 : 5;
  if (tokens_ < cost) return false;
  tokens_ -= cost;
  return true;
}

void RetryQuota::Release(bool after_retry, bool network_failure) {
  std::lock_guard lk(mu_);
  tokens_ = std::min(500, tokens_ + (after_retry ? (network_failure ? 10 : 5) : 1));
}

int RetryQuota::Available() const {
  std::lock_guard lk(mu_);
  return tokens_;
}

}  // namespace vx::aws
