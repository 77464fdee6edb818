// Small coroutine pieces for tasks that share one executor (one thread): a
// wake-up point, a one-shot event built on it, and a group of coroutines that
// ends with the first error. The thread-side counterparts are in sync.h.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>

#include "lib/base/error.h"

namespace vx {

// A wake-up point: Wait() suspends until the next NotifyAll(). Waiters
// re-check their condition after waking.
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

// A one-shot event (the cancellation of a stream or serving context, a
// result that arrived): once fired, every Wait() returns at once.
class AsyncSignal {
 public:
  explicit AsyncSignal(const boost::asio::any_io_executor& ex) : wake_(ex) {}
  void Fire() {
    fired_ = true;
    wake_.NotifyAll();
  }
  bool Fired() const { return fired_; }
  boost::asio::awaitable<void> Wait() {
    while (!fired_) co_await wake_.Wait();
  }

 private:
  Notifier wake_;
  bool fired_ = false;
};

// Coroutines run side by side; Wait() returns once all of them have ended,
// with the first error any of them returned. Nothing is cancelled: a task
// that should stop early watches a signal of its own.
class AsyncTaskGroup {
 public:
  explicit AsyncTaskGroup(const boost::asio::any_io_executor& ex) : ex_(ex), state_(std::make_shared<State>(ex)) {}

  void Spawn(boost::asio::awaitable<Status> task) {
    ++state_->running;
    boost::asio::co_spawn(ex_, std::move(task), [s = state_](std::exception_ptr e, Status st) {
      if (e && s->first_error == std::nullopt) s->first_error = Error("task failed with an exception");
      if (!st && s->first_error == std::nullopt) s->first_error = st.error();
      if (--s->running == 0) s->all_done.Fire();
    });
  }

  boost::asio::awaitable<Status> Wait() {
    if (state_->running > 0) co_await state_->all_done.Wait();
    if (state_->first_error) co_return Fail(*state_->first_error);
    co_return Ok();
  }

 private:
  struct State {
    explicit State(const boost::asio::any_io_executor& ex) : all_done(ex) {}
    int running = 0;
    std::optional<Error> first_error;
    AsyncSignal all_done;
  };
  boost::asio::any_io_executor ex_;
  std::shared_ptr<State> state_;
};

}  // namespace vx
