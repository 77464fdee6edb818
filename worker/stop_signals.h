// SIGINT and SIGTERM while the worker runs: the first stops it (running
// sessions drain), the second cuts what is still running.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/signal_set.hpp>

#include "lib/base/context.h"

namespace vx::worker {

class StopSignals {
 public:
  // With enabled false no signal is taken: stop follows ctx alone. The
  // signals are handled on ex.
  StopSignals(boost::asio::any_io_executor ex, const Context& ctx, bool enabled);
  // Done with ctx or at the first signal.
  const Context& Stop() const { return stop_; }
  // Done at the second signal.
  const Context& Hard() const { return hard_; }
  // No longer waits for signals (the executor may then run out of work).
  void Close();

 private:
  void Arm();

  Context stop_;
  Context hard_ = Context::Background().WithCancel();
  boost::asio::signal_set signals_;
};

}  // namespace vx::worker
