#include "lib/base/steady_clock.h"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vx {

void ManualClock::Advance(SteadyClock::Duration d) {
  now_ += d;
  std::vector<SteadyTimer*> due;
  std::erase_if(waiting_, [&](SteadyTimer* t) {
    if (t->deadline_ > now_) return false;
    due.push_back(t);
    return true;
  });
  for (auto* t : due) {
    t->due_ = true;
    t->timer_.cancel();  // its waiter resumes later, from the executor
  }
}

void ManualClock::Remove(SteadyTimer* t) { std::erase(waiting_, t); }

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
  deadline_ = d >= SteadyClock::TimePoint::max() - manual->Now() ? SteadyClock::TimePoint::max() : manual->Now() + d;
  due_ = deadline_ <= manual->Now();
  if (due_) {
    timer_.expires_after(SteadyClock::Duration::zero());  // completes at once
  } else {
    timer_.expires_at(SteadyClock::TimePoint::max());
    manual->waiting_.push_back(this);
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
