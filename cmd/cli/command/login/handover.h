// An unbuffered hand-over between threads: Send waits until a receiver has
// taken the value. Close() makes every later or waiting Send give up, so a
// second callback cannot block the server's shutdown.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "lib/base/context.h"

namespace vx::cmd::login {

template <class T>
class Handover {
 public:
  // True once a receiver took the value; false when closed or ctx ended.
  bool Send(const Context& ctx, T value) {
    int cb = ctx.OnDone([this] { Wake(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || ctx.Done() || !busy_; });  // one sender at a time
    bool ok = false;
    if (!closed_ && !ctx.Done()) {
      busy_ = true;
      offer_ = std::move(value);
      cv_.notify_all();
      cv_.wait(lk, [&] { return taken_ || closed_ || ctx.Done(); });
      ok = taken_;
      offer_.reset();
      taken_ = false;
      busy_ = false;
      cv_.notify_all();
    }
    lk.unlock();
    ctx.RemoveCallback(cb);
    return ok;
  }

  // Waits for a sender; nullopt when ctx ended first.
  std::optional<T> Receive(const Context& ctx) {
    int cb = ctx.OnDone([this] { Wake(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return (offer_.has_value() && !taken_) || ctx.Done(); });
    std::optional<T> out;
    if (offer_ && !taken_) {
      out = std::move(offer_);
      offer_.reset();
      taken_ = true;
      cv_.notify_all();
    }
    lk.unlock();
    ctx.RemoveCallback(cb);
    return out;
  }

  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  void Wake() {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> offer_;
  bool busy_ = false;
  bool taken_ = false;
  bool closed_ = false;
};

}  // namespace vx::cmd::login
