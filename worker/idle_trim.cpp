#include "worker/idle_trim.h"

#include <malloc.h>

namespace vx::worker {

IdleTrim::IdleTrim(boost::asio::any_io_executor ex, std::chrono::milliseconds delay, std::function<void()> trim)
    : timer_(ex), delay_(delay), trim_(trim ? std::move(trim) : [] { malloc_trim(0); }) {}

IdleTrim::Session::Session(std::shared_ptr<IdleTrim> t) : t_(std::move(t)) {
  ++t_->live_;
  ++t_->generation_;
}

IdleTrim::Session::~Session() { t_->Ended(); }

void IdleTrim::Ended() {
  if (--live_ > 0) return;
  // One trim for a quiet spell, however many sessions ended before it.
  timer_.expires_after(delay_);
  std::weak_ptr<IdleTrim> weak = weak_from_this();
  timer_.async_wait([weak, gen = generation_](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->live_ > 0 || self->generation_ != gen) return;
    self->trim_();
  });
}

}  // namespace vx::worker
