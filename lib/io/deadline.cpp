#include "lib/io/deadline.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace vx::io {

struct Deadline::State {
  State(const boost::asio::any_io_executor& ex, SteadyClock clock) : timer(ex, clock) {}
  SteadyTimer timer;
  std::function<void()> on_expiry;
  bool armed = true;
  bool expired = false;
};

Deadline::Deadline(const boost::asio::any_io_executor& ex, SteadyClock::Duration d, std::function<void()> on_expiry,
                   SteadyClock clock)
    : state_(std::make_shared<State>(ex, clock)) {
  state_->on_expiry = std::move(on_expiry);
  boost::asio::co_spawn(
      ex,
      [s = state_, d]() -> boost::asio::awaitable<void> {
        if (!s->armed) co_return;  // over before the wait began
        bool due = co_await s->timer.WaitFor(d);
        if (!due || !s->armed) co_return;
        s->expired = true;
        if (auto f = std::move(s->on_expiry)) f();
      },
      boost::asio::detached);
}

Deadline::~Deadline() {
  state_->armed = false;
  state_->on_expiry = nullptr;
  state_->timer.Cancel();
}

void Deadline::OnExpiry(std::function<void()> f) { state_->on_expiry = std::move(f); }

bool Deadline::Expired() const { return state_->expired; }

}  // namespace vx::io
