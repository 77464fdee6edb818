// The sessions a server runs, for a graceful stop: each listener is
// registered here so that a stop ends accepting, and every stream it yields
// (or any other session started here) counts until it ends. Used on the
// executor only.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/steady_clock.h"
#include "lib/p2p/host.h"

namespace vx::worker {

class Sessions : public std::enable_shared_from_this<Sessions> {
 public:
  // Streams the listener yields count as sessions; StopAccepting() closes it.
  std::shared_ptr<p2p::StreamListener> Track(std::shared_ptr<p2p::StreamListener> listener);

  size_t Active() const { return cuts_.size(); }
  // Closes every listener, and those tracked later at once.
  void StopAccepting();
  // Resets every session still running.
  void CutAll();
  // Called whenever the last running session ends.
  void OnIdle(std::function<void()> fn) { on_idle_ = std::move(fn); }

  // A session under `key` until Ended(key); `cut` ends it at once.
  void Started(const void* key, std::function<void()> cut) { cuts_[key] = std::move(cut); }
  void Ended(const void* key);

 private:
  bool accepting_ = true;
  std::vector<std::weak_ptr<p2p::StreamListener>> listeners_;
  std::map<const void*, std::function<void()>> cuts_;
  std::function<void()> on_idle_;
};

struct DrainResult {
  size_t drained = 0;  // sessions that ended on their own
  size_t cut = 0;      // sessions still running at the end, reset
};

// Stops accepting, waits up to `timeout` for running sessions to end (less
// once `hard` is done), then cuts the rest.
boost::asio::awaitable<DrainResult> Drain(Sessions& sessions, Clock::Duration timeout, Context hard,
                                          SteadyClock clock = {});

}  // namespace vx::worker
