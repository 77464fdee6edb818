// Small coroutine helpers for the worker's tasks. Everything here is used on
// the one executor thread that also runs the libp2p host.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "lib/base/error.h"

namespace vx::worker {

namespace asio = boost::asio;

// A one-shot event that coroutines can wait for (the cancellation of a
// stream or serving context).
class AsyncSignal {
 public:
  explicit AsyncSignal(asio::any_io_executor ex) : timer_(ex, asio::steady_timer::time_point::max()) {}
  void Fire() {
    fired_ = true;
    timer_.cancel();
  }
  bool Fired() const { return fired_; }
  asio::awaitable<void> Wait() {
    while (!fired_) {
      boost::system::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

 private:
  asio::steady_timer timer_;
  bool fired_ = false;
};

// Runs tasks concurrently; Wait() returns once all of them have ended, with
// the first error any of them returned.
class TaskGroup {
 public:
  explicit TaskGroup(asio::any_io_executor ex) : ex_(ex), state_(std::make_shared<State>(ex)) {}

  void Spawn(asio::awaitable<Status> task) {
    ++state_->running;
    asio::co_spawn(ex_, std::move(task), [s = state_](std::exception_ptr e, Status st) {
      if (e && s->first_error == std::nullopt) s->first_error = Error("task failed with an exception");
      if (!st && s->first_error == std::nullopt) s->first_error = st.error();
      if (--s->running == 0) s->all_done.Fire();
    });
  }

  asio::awaitable<Status> Wait() {
    if (state_->running > 0) co_await state_->all_done.Wait();
    if (state_->first_error) co_return Fail(*state_->first_error);
    co_return Ok();
  }

 private:
  struct State {
    explicit State(asio::any_io_executor ex) : all_done(ex) {}
    int running = 0;
    std::optional<Error> first_error;
    AsyncSignal all_done;
  };
  asio::any_io_executor ex_;
  std::shared_ptr<State> state_;
};

}  // namespace vx::worker
