// Runs an io_context on a thread of its own so that a test can drive hosts
// with blocking calls while peers run as processes.
#pragma once

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <thread>

#include "lib/p2p/host.h"

namespace vx::p2p::testing {

class HostRunner {
 public:
  HostRunner() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~HostRunner() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs the coroutine on the loop and waits for its result.
  template <class F>
  auto Run(F f) -> typename decltype(f())::value_type {
    using T = typename decltype(f())::value_type;
    std::promise<T> p;
    auto fut = p.get_future();
    asio::co_spawn(
        io_, [&p, f = std::move(f)]() mutable -> asio::awaitable<void> { p.set_value(co_await f()); }, asio::detached);
    return fut.get();
  }
  // Runs a plain function on the loop.
  template <class F>
  auto Call(F f) -> decltype(f()) {
    using T = decltype(f());
    std::promise<T> p;
    auto fut = p.get_future();
    asio::post(io_, [&p, &f]() {
      if constexpr (std::is_void_v<T>) {
        f();
        p.set_value();
      } else {
        p.set_value(f());
      }
    });
    return fut.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace vx::p2p::testing
