// Bridges a Context, which is cancelled from any thread (a signal, a parent
// giving up), to the worker's executor.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/steady_clock.h"

namespace vx::worker {

// Runs fn on ex once ctx is done, unless the guard has gone first. Made and
// destroyed on ex.
class OnDoneOn {
 public:
  OnDoneOn(boost::asio::any_io_executor ex, const Context& ctx, std::function<void()> fn);
  ~OnDoneOn();
  OnDoneOn(const OnDoneOn&) = delete;
  OnDoneOn& operator=(const OnDoneOn&) = delete;

 private:
  struct State {
    bool alive = true;
    std::function<void()> fn;
  };
  Context ctx_;
  std::shared_ptr<State> state_;
  int id_;
};

// Waits d on the steady clock, or less when ctx is done (then its error).
boost::asio::awaitable<Status> SleepOn(Clock::Duration d, Context ctx, SteadyClock clock = {});

}  // namespace vx::worker
