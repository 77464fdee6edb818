#include "worker/stop_signals.h"

#include <csignal>

namespace vx::worker {

StopSignals::StopSignals(boost::asio::any_io_executor ex, const Context& ctx, bool enabled)
    : stop_(ctx.WithCancel()), signals_(ex) {
  if (!enabled) return;
  signals_.add(SIGINT);
  signals_.add(SIGTERM);
  Arm();
}

void StopSignals::Arm() {
  signals_.async_wait([this](boost::system::error_code ec, int) {
    if (ec) return;
    if (stop_.Done()) {
      hard_.Cancel();
      return;
    }
    stop_.Cancel();
    Arm();
  });
}

void StopSignals::Close() {
  boost::system::error_code ignored;
  signals_.cancel(ignored);
}

}  // namespace vx::worker
