// Beats a heartbeat from the worker's own event loop once a second, so that
// the health endpoint, which runs elsewhere, can tell a loop that is stuck.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "worker/health/relay_status.h"

namespace vx::worker::health {

class EventLoopProbe {
 public:
  EventLoopProbe(boost::asio::any_io_executor ex, std::shared_ptr<Heartbeat> heartbeat);
  // Stops beating; the loop is then free to run out of work.
  ~EventLoopProbe();
  EventLoopProbe(const EventLoopProbe&) = delete;
  EventLoopProbe& operator=(const EventLoopProbe&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vx::worker::health
