#include "worker/idle_trim.h"

#include <malloc.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace vx::worker {

IdleTrim::IdleTrim(boost::asio::any_io_executor ex, std::chrono::milliseconds delay, std::function<void()> trim,
                   SteadyClock clock)
    : ex_(ex), timer_(ex, clock), delay_(delay), trim_(trim ? std::move(trim) : [] { malloc_trim(0); }) {}

IdleTrim::Session::Session(std::shared_ptr<IdleTrim> t) : t_(std::move(t)) {
  ++t_->live_;
  ++t_->generation_;
}

IdleTrim::Session::~Session() { t_->Ended(); }

void IdleTrim::Ended() {
  if (--live_ > 0) return;
  // One trim for a quiet spell, however many sessions ended before it.
  timer_.Cancel();
  std::weak_ptr<IdleTrim> weak = weak_from_this();
  boost::asio::co_spawn(
      ex_,
      [weak, gen = generation_]() -> boost::asio::awaitable<void> {
        auto self = weak.lock();
        if (!self || self->generation_ != gen) co_return;
        bool due = co_await self->timer_.WaitFor(self->delay_);
        if (!due || self->live_ > 0 || self->generation_ != gen) co_return;
        self->trim_();
      },
      boost::asio::detached);
}

}  // namespace vx::worker
