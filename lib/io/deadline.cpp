#include "lib/io/deadline.h"

#include <boost/asio/steady_timer.hpp>

namespace vx::io {

struct Deadline::State {
  explicit State(const boost::asio::any_io_executor& ex) : timer(ex) {}
  boost::asio::steady_timer timer;
  std::function<void()> on_expiry;
  bool armed = true;
  bool expired = false;
};

Deadline::Deadline(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::duration d,
                   std::function<void()> on_expiry)
    : state_(std::make_shared<State>(ex)) {
  state_->on_expiry = std::move(on_expiry);
  state_->timer.expires_after(d);
  state_->timer.async_wait([s = state_](boost::system::error_code ec) {
    if (ec || !s->armed) return;
    s->expired = true;
    if (auto f = std::move(s->on_expiry)) f();
  });
}

Deadline::~Deadline() {
  state_->armed = false;
  state_->on_expiry = nullptr;
  state_->timer.cancel();
}

void Deadline::OnExpiry(std::function<void()> f) { state_->on_expiry = std::move(f); }

bool Deadline::Expired() const { return state_->expired; }

}  // namespace vx::io
