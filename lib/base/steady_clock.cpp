#include "lib/base/steady_clock.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vx {

void ManualClock::Advance(SteadyClock::Duration d) {
  std::vector<std::function<void()>> calls;
  std::vector<std::pair<boost::asio::any_io_executor, std::function<void()>>> wakes;
  {
    std::lock_guard lk(mu_);
    now_ += d;
    std::erase_if(waiting_, [&](SteadyTimer* t) {
      if (t->deadline_ > now_) return false;
      t->due_ = true;
      // On the timer's executor: inline when this is its thread, else
      // posted, and then only if the timer and this wait are still there.
      wakes.emplace_back(t->timer_.get_executor(), [link = t->link_, wait = t->link_->wait] {
        if (link->timer && link->wait == wait) link->timer->timer_.cancel();
      });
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
  // Outside the lock: a woken wait or a call may use the clock again.
  for (auto& [ex, wake] : wakes) boost::asio::dispatch(ex, std::move(wake));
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
  if (link_) link_->timer = nullptr;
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
    if (!link_) link_ = std::make_shared<Link>(Link{this});
    ++link_->wait;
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
  bool due = false;
  {
    std::lock_guard lk(manual->mu_);
    due = due_;
  }
  co_return due;
}

void SteadyTimer::Cancel() {
  // A wait already due stays due, as with an Asio timer that has expired.
  if (clock_.manual_) clock_.manual_->Remove(this);
  timer_.cancel();
}

}  // namespace vx
