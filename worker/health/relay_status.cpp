#include "worker/health/relay_status.h"

#include <fmt/format.h>

namespace vx::worker::health {

namespace {

int64_t NanosOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Whole seconds, rounded up: "next try in 1s" until the try is due.
int64_t CeilSeconds(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return (d.count() + 999'999'999) / 1'000'000'000;
}

}  // namespace

void RelayStatus::ExpectListeners(int n) {
  std::lock_guard lk(mu_);
  listeners_ = n;
}

void RelayStatus::Attempting(int attempt) {
  std::lock_guard lk(mu_);
  phase_ = Phase::Attempting;
  attempt_ = attempt;
}

void RelayStatus::AttemptFailed(int attempt, Clock::Duration wait) {
  const auto now = clock_->Now();
  std::lock_guard lk(mu_);
  phase_ = Phase::Waiting;
  attempt_ = attempt;
  // A wait too long to add to the clock is as good as for ever.
  const auto room = std::chrono::duration_cast<Clock::Duration>(std::chrono::system_clock::time_point::max() - now);
  next_try_ = wait >= room ? std::chrono::system_clock::time_point::max()
                           : now + std::chrono::duration_cast<std::chrono::system_clock::duration>(wait);
}

uint64_t RelayStatus::Connected(size_t relays) {
  std::lock_guard lk(mu_);
  phase_ = Phase::Connected;
  relays_ = relays;
  serving_ = 0;
  links_.clear();
  return ++gen_;
}

void RelayStatus::Disconnected() {
  std::lock_guard lk(mu_);
  phase_ = Phase::Disconnected;
}

void RelayStatus::Stopping() {
  std::lock_guard lk(mu_);
  phase_ = Phase::Stopping;
}

void RelayStatus::ListenerServing(uint64_t gen) {
  std::lock_guard lk(mu_);
  if (gen == gen_ && phase_ == Phase::Connected) ++serving_;
}

void RelayStatus::SetLinks(std::vector<metrics::RelayLink> links) {
  std::lock_guard lk(mu_);
  links_ = std::move(links);
}

std::string RelayStatus::ReadyDetail() const {
  std::lock_guard lk(mu_);
  if (phase_ != Phase::Connected) return "";
  std::string out;
  for (const auto& l : links_)
    out += fmt::format("{}relay {} at {} over {}, {}", out.empty() ? "" : "\n", l.peer, l.address, l.transport,
                       l.proxy.empty() ? "direct" : "through proxy " + l.proxy);
  return out;
}

uint64_t RelayStatus::Connection() const {
  std::lock_guard lk(mu_);
  return gen_;
}

Status RelayStatus::Ready() const {
  const auto now = clock_->Now();
  std::lock_guard lk(mu_);
  switch (phase_) {
    case Phase::Starting: return Fail("not connected to a relay: starting");
    case Phase::Attempting: return Fail(fmt::format("not connected to a relay: attempt {} in progress", attempt_));
    case Phase::Waiting:
      return Fail(
          fmt::format("not connected to a relay: attempt {}, next try in {}s", attempt_,
                      CeilSeconds(std::chrono::nanoseconds(next_try_ > now ? NanosOf(next_try_) - NanosOf(now) : 0))));
    case Phase::Disconnected: return Fail("not connected to a relay: connection closed, reconnecting");
    case Phase::Stopping: return Fail("stopping");
    case Phase::Connected: break;
  }
  if (relays_ == 0) return Fail("not connected to a relay: the service named no relay peer");
  if (serving_ < listeners_)
    return Fail(fmt::format("listeners not serving yet: {} of {} started", serving_, listeners_));
  return Ok();
}

void Heartbeat::Beat() { last_ns_.store(NanosOf(clock_->Now()), std::memory_order_relaxed); }

Status Heartbeat::Alive() const {
  const int64_t last = last_ns_.load(std::memory_order_relaxed);
  if (last == kNotStarted) return Ok();
  const int64_t age = NanosOf(clock_->Now()) - last;
  if (age <= std::chrono::duration_cast<std::chrono::nanoseconds>(kLimit).count()) return Ok();
  return Fail(fmt::format("event loop has not run for {}s", age / 1'000'000'000));
}

}  // namespace vx::worker::health
