#include "lib/aws/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace vx::aws {

namespace {
constexpr double kMinFillRate = 0.5;  // requests per second
constexpr double kMinCapacity = 1;
constexpr double kSmooth = 0.8;         // weight of the newest rate measurement
constexpr double kBeta = 0.7;           // rate kept after a throttling answer
constexpr double kScale = 0.4;          // steepness of the cubic recovery
constexpr double kBucketSeconds = 0.5;  // width of a rate measurement
}  // namespace

double ClientRateLimiter::NowSeconds() const {
  return std::chrono::duration<double>(clock_->Now().time_since_epoch()).count();
}

void ClientRateLimiter::Refill(double now) {
  if (last_refill_ < 0) {
    last_refill_ = now;
    return;
  }
  capacity_ = std::min(max_capacity_, capacity_ + (now - last_refill_) * fill_rate_);
  last_refill_ = now;
}

Status ClientRateLimiter::Acquire(const Context& ctx) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (!enabled_) return Ok();
    Refill(NowSeconds());
    if (capacity_ >= 1) {
      capacity_ -= 1;
      return Ok();
    }
    auto wait = std::chrono::nanoseconds(static_cast<int64_t>((1 - capacity_) / fill_rate_ * 1e9));
    uint64_t id = next_wake_++;
    Context wake = ctx.WithCancel();
    wakes_.emplace(id, wake);
    lk.unlock();
    // Over when the wait is, or early when the fill rate changes: then the
    // wait is worked out again.
    (void)clock_->Sleep(wake, wait);
    lk.lock();
    wakes_.erase(id);
    if (auto st = ctx.Err(); !st) return st;
  }
}

void ClientRateLimiter::UpdateMeasuredRate(double now) {
  double bucket = std::floor(now / kBucketSeconds) * kBucketSeconds;
  ++request_count_;
  if (last_rate_bucket_ < 0) {
    last_rate_bucket_ = bucket;
    return;
  }
  if (bucket > last_rate_bucket_) {
    double rate = request_count_ / (bucket - last_rate_bucket_);
    measured_rate_ = rate * kSmooth + measured_rate_ * (1 - kSmooth);
    request_count_ = 0;
    last_rate_bucket_ = bucket;
  }
}

void ClientRateLimiter::SetBucketRate(double rps, double now) {
  Refill(now);
  double rate = std::max(rps, kMinFillRate);
  bool changed = rate != fill_rate_;
  fill_rate_ = rate;
  max_capacity_ = std::max(rps, kMinCapacity);
  capacity_ = std::min(capacity_, max_capacity_);
  if (changed) {
    for (const auto& [id, w] : wakes_) w.Cancel();
    wakes_.clear();
  }
}

void ClientRateLimiter::Update(bool throttled) {
  std::lock_guard lk(mu_);
  double now = NowSeconds();
  UpdateMeasuredRate(now);
  double rate;
  if (throttled) {
    double base = enabled_ ? std::min(measured_rate_, fill_rate_) : measured_rate_;
    last_max_rate_ = base;
    time_window_ = std::cbrt(last_max_rate_ * (1 - kBeta) / kScale);
    last_throttle_ = now;
    rate = base * kBeta;
    if (!enabled_) {
      enabled_ = true;
      capacity_ = 0;
      last_refill_ = now;
    }
  } else {
    if (!enabled_) return;
    double dt = now - last_throttle_ - time_window_;
    rate = kScale * dt * dt * dt + last_max_rate_;
  }
  SetBucketRate(std::min(rate, 2 * measured_rate_), now);
}

double ClientRateLimiter::FillRate() const {
  std::lock_guard lk(mu_);
  return enabled_ ? fill_rate_ : 0;
}

}  // namespace vx::aws
