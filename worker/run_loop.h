// The loop that keeps a worker connected for as long as it runs: connect
// with Fibonacci backoff, serve, restart on a disconnect or a listener
// failure. A coroutine on the host's executor.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/p2p/host.h"
#include "worker/health/worker_monitor.h"
#include "worker/relay.h"

namespace vx::worker {

// The relay refused the worker token. Every `vx worker up` in the local
// runtime regenerates the shared "vx worker up" token, which invalidates the
// one an earlier worker holds.
bool IsTokenRefused(const Error& e);
inline constexpr const char* kTokenRefusedHint =
    "the relay refused the worker token: another `vx worker up` may have replaced it (each one started without "
    "--worker-token regenerates the shared token); restart this worker, or give each worker its own token with "
    "--worker-token";

// The run loop's parts, injectable for tests.
struct RunLoopDeps {
  // One connection attempt (connectToRelayHost with the prepared request).
  std::function<boost::asio::awaitable<Result<RelayConnection>>(Context)> connect;
  // Runs the listeners of one connection (Serve with the prepared targets).
  std::function<boost::asio::awaitable<Status>(Context serving, std::shared_ptr<p2p::Host>)> serve;
  // The wait between attempts; SleepOn (the executor's timer) by default.
  std::function<boost::asio::awaitable<Status>(Clock::Duration, Context)> sleep;
  // When set, told each step of connecting (for the health endpoints).
  health::WorkerMonitor* monitor = nullptr;
  // On a stop, before the host goes: lets running sessions finish.
  std::function<boost::asio::awaitable<void>()> drain{};
};

// Runs until ctx is done, then returns Ok (a requested stop); fails only
// when subscribing to the host's events fails.
boost::asio::awaitable<Status> RunRelayLoop(Context ctx, RunLoopDeps deps);

}  // namespace vx::worker
