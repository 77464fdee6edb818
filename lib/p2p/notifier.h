// A wake-up point for coroutines on one executor: Wait() suspends until the
// next NotifyAll(). Waiters re-check their condition after waking.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vx::p2p {

class Notifier {
 public:
  explicit Notifier(const boost::asio::any_io_executor& ex)
      : timer_(ex, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::awaitable<void> Wait() {
    boost::system::error_code ec;
    ++waiters_;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  // Cancelling leaves the expiry at "never", so later waits block again.
  // Nobody waiting: nothing to do (the common case on a busy stream).
  void NotifyAll() {
    if (waiters_ == 0) return;
    waiters_ = 0;
    timer_.cancel();
  }

 private:
  boost::asio::steady_timer timer_;
  size_t waiters_ = 0;  // waits started since the last NotifyAll
};

}  // namespace vx::p2p
