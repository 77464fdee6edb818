#include "worker/on_done.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

asio::awaitable<Status> SleepOn(Clock::Duration d, Context ctx) {
  if (auto e = ctx.Err(); !e) co_return e;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // A wait that would overflow the timer's clock is as good as for ever.
  if (d >= std::chrono::duration_cast<Clock::Duration>(asio::steady_timer::duration::max() / 2))
    timer.expires_at(asio::steady_timer::time_point::max());
  else timer.expires_after(d);
  OnDoneOn stop(timer.get_executor(), ctx, [&timer] { timer.cancel(); });
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return ctx.Err();
}

}  // namespace vx::worker
