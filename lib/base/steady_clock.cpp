#include "lib/base/steady_clock.h"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vx {

void ManualClock::Advance(SteadyClock::Duration d) {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lk(mu_);
    now_ += d;
    std::erase_if(waiting_, [&](SteadyTimer* t) {
      if (t->deadline_ > now_) return false;
      t->due_ = true;
      t->timer_.cancel();  // its waiter resumes later, from the executor
      return true;
    });
    // In time order, earliest first; ids break ties in the order added.
    std::vector<std::pair<SteadyClock::TimePoint, int>> due;
    for (const auto& [id, c] : calls_)
      if (c.when <= now_) due.emplace_back(c.when, id);
    std::sort(due.begin(), due.end());
    for (const auto& [when, id] : due) {
      calls.push_back(std::move(calls_[id].fn));
      calls_.erase(id);
    }
  }
  // Outside the lock: a call may read the clock or add another call.
  for (auto& fn : calls) fn();
}

size_t ManualClock::waiting() const {
  std::lock_guard lk(mu_);
  return waiting_.size() + calls_.size();
}

void ManualClock::AwaitWaiting(size_t n) const {
  std::unique_lock lk(mu_);
  added_.wait(lk, [&] { return waiting_.size() + calls_.size() >= n; });
}

int ManualClock::CallAt(SteadyClock::TimePoint when, std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (when > now_) {
      int id = next_call_++;
      calls_.emplace(id, Call{when, std::move(fn)});
      added_.notify_all();
      return id;
    }
  }
  fn();
  return 0;
}

void ManualClock::Forget(int id) {
  std::function<void()> dropped;  // destroyed outside the lock
  std::lock_guard lk(mu_);
  if (auto it = calls_.find(id); it != calls_.end()) {
    dropped = std::move(it->second.fn);
    calls_.erase(it);
  }
}

void ManualClock::Remove(SteadyTimer* t) {
  std::lock_guard lk(mu_);
  std::erase(waiting_, t);
}

SteadyTimer::~SteadyTimer() {
  if (clock_.manual_) clock_.manual_->Remove(this);
}

boost::asio::awaitable<bool> SteadyTimer::WaitFor(SteadyClock::Duration d) {
  boost::system::error_code ec;
  ManualClock* manual = clock_.manual_;
  if (!manual) {
    // A wait that would overflow the clock is as good as for ever.
    if (d >= SteadyClock::Duration::max() / 2) timer_.expires_at(SteadyClock::TimePoint::max());
    else timer_.expires_after(d);
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return !ec;
  }
  {
    std::lock_guard lk(manual->mu_);
    const auto now = manual->now_;
    deadline_ = d >= SteadyClock::TimePoint::max() - now ? SteadyClock::TimePoint::max() : now + d;
    due_ = deadline_ <= now;
    if (due_) {
      timer_.expires_after(SteadyClock::Duration::zero());  // completes at once
    } else {
      timer_.expires_at(SteadyClock::TimePoint::max());
      manual->waiting_.push_back(this);
      manual->added_.notify_all();
    }
  }
  co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  co_return due_;
}

void SteadyTimer::Cancel() {
  // A wait already due stays due, as with an Asio timer that has expired.
  if (clock_.manual_) clock_.manual_->Remove(this);
  timer_.cancel();
}

}  // namespace vx
