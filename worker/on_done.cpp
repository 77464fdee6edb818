#include "worker/on_done.h"

#include <boost/asio/this_coro.hpp>

namespace vx::worker {

namespace asio = boost::asio;

OnDoneOn::OnDoneOn(asio::any_io_executor ex, const Context& ctx, std::function<void()> fn)
    : ctx_(ctx), state_(std::make_shared<State>()) {
  state_->fn = std::move(fn);
  id_ = ctx_.OnDone([ex, st = state_] {
    asio::post(ex, [st] {
      if (st->alive) st->fn();
    });
  });
}

OnDoneOn::~OnDoneOn() {
  state_->alive = false;
  ctx_.RemoveCallback(id_);
}

asio::awaitable<Status> SleepOn(Clock::Duration d, Context ctx, SteadyClock clock) {
  if (auto e = ctx.Err(); !e) co_return e;
  auto ex = co_await asio::this_coro::executor;
  SteadyTimer timer(ex, clock);
  OnDoneOn stop(ex, ctx, [&timer] { timer.Cancel(); });
  co_await timer.WaitFor(std::chrono::duration_cast<SteadyClock::Duration>(d));
  co_return ctx.Err();
}

}  // namespace vx::worker
