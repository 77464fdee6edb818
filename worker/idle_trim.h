// Hands freed heap memory back to the system once the worker has had no
// sessions for a moment. The allocator keeps what a burst of sessions freed
// for reuse; after hundreds of sessions that is megabytes of resident memory
// an idle worker does not need.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "lib/base/steady_clock.h"

namespace vx::worker {

// How long the worker must be without sessions before it hands freed memory back.
inline constexpr std::chrono::seconds kTrimAfterIdle{1};

class IdleTrim : public std::enable_shared_from_this<IdleTrim> {
 public:
  // `trim` defaults to malloc_trim(0).
  IdleTrim(boost::asio::any_io_executor ex, std::chrono::milliseconds delay, std::function<void()> trim = {},
           SteadyClock clock = {});

  // Counts one session for as long as it lives; the trim runs `delay` after
  // the last one ended, unless another began in the meantime.
  class Session {
   public:
    explicit Session(std::shared_ptr<IdleTrim> t);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

   private:
    std::shared_ptr<IdleTrim> t_;
  };

 private:
  void Ended();

  boost::asio::any_io_executor ex_;
  SteadyTimer timer_;
  std::chrono::milliseconds delay_;
  std::function<void()> trim_;
  int live_ = 0;
  uint64_t generation_ = 0;  // sessions begun so far
};

}  // namespace vx::worker
