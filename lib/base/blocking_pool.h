// A fixed number of threads for blocking calls made from coroutines (libpq
// connects, which resolve host names synchronously; calls over libcurl; a
// credential plug-in), so that the executor's coroutines never block on them
// and no call gets a thread of its own.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <type_traits>

#include "lib/base/async.h"

namespace vx {

class BlockingPool {
 public:
  explicit BlockingPool(size_t threads) : pool_(threads) {}
  // Joins the threads: calls still running finish first.
  ~BlockingPool() {
    Stop();
    pool_.join();
  }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Calls that poll Stopping() give up; those not started yet see it at once.
  void Stop() { stopping_ = true; }
  bool Stopping() const { return stopping_; }

  // Runs fn on a pool thread; the caller resumes on its own executor, which
  // is kept running until the answer is in.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F>> Run(F fn) {
    using R = std::invoke_result_t<F>;
    auto ex = co_await boost::asio::this_coro::executor;
    struct Call {
      explicit Call(boost::asio::any_io_executor e) : done(e) {}
      std::optional<R> result;
      AsyncSignal done;
    };
    auto call = std::make_shared<Call>(ex);
    auto back = boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked);
    boost::asio::post(pool_, [call, back, fn = std::move(fn)]() mutable {
      R r = fn();
      boost::asio::post(back, [call, r = std::move(r)]() mutable {
        call->result = std::move(r);
        call->done.Fire();
      });
    });
    co_await call->done.Wait();
    co_return std::move(*call->result);
  }

 private:
  boost::asio::thread_pool pool_;
  std::atomic<bool> stopping_{false};
};

}  // namespace vx
