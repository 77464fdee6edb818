// Calling into the executor thread from another thread (tests that drive a
// host from the test's own thread).
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <type_traits>

namespace vx::worker {

// Runs fn on the executor and returns its result to the calling thread.
template <class F>
auto RunOn(boost::asio::any_io_executor ex, F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  std::promise<R> done;
  auto fut = done.get_future();
  boost::asio::post(ex, [&] {
    if constexpr (std::is_void_v<R>) {
      fn();
      done.set_value();
    } else {
      done.set_value(fn());
    }
  });
  return fut.get();
}

}  // namespace vx::worker
