#include "worker/health/event_loop_probe.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vx::worker::health {

namespace asio = boost::asio;

struct EventLoopProbe::State {
  explicit State(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
  bool stopped = false;  // touched on the loop only
};

namespace {

asio::awaitable<void> Beat(std::shared_ptr<EventLoopProbe::State> state, std::shared_ptr<Heartbeat> heartbeat) {
  while (!state->stopped) {
    heartbeat->Beat();
    state->timer.expires_after(Heartbeat::kInterval);
    boost::system::error_code ec;
    co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

EventLoopProbe::EventLoopProbe(asio::any_io_executor ex, std::shared_ptr<Heartbeat> heartbeat)
    : state_(std::make_shared<State>(ex)) {
  asio::co_spawn(ex, Beat(state_, std::move(heartbeat)), asio::detached);
}

EventLoopProbe::~EventLoopProbe() {
  asio::post(state_->timer.get_executor(), [state = state_] {
    state->stopped = true;
    state->timer.cancel();
  });
}

}  // namespace vx::worker::health
