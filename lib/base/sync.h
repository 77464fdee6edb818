// Small synchronisation pieces for code that runs a few threads side by side.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace vx {

// Keeps the first error that any of several tasks reports.
class FirstError {
 public:
  void Set(const Error& e) {
    std::lock_guard lk(mu_);
    if (!err_) err_ = e;
  }
  std::optional<Error> Get() {
    std::lock_guard lk(mu_);
    return err_;
  }

 private:
  std::mutex mu_;
  std::optional<Error> err_;
};

// Opens once; Wait returns as soon as it is open.
class Latch {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Hands one value from the first of its senders to a waiting receiver; a
// value sent while another is held, or after Close, is refused, so a second
// sender never blocks. Send waits until the receiver took the value (the
// sender may then say the value arrived); Post leaves it and returns.
template <class T>
class Handover {
 public:
  // True once the receiver took the value; false when refused, closed, or
  // ctx ended first (the value is then withdrawn).
  bool Send(const Context& ctx, T value) {
    int cb = ctx.OnDone([this] { Wake(); });
    std::unique_lock lk(mu_);
    bool ok = false;
    if (!closed_ && !held_ && !ctx.Done()) {
      held_ = true;
      offer_ = std::move(value);
      cv_.notify_all();
      cv_.wait(lk, [&] { return !offer_ || closed_ || ctx.Done(); });
      ok = !offer_;
      if (!ok) {
        offer_.reset();
        held_ = false;
      }
    }
    lk.unlock();
    ctx.RemoveCallback(cb);
    return ok;
  }

  // Leaves the value for the receiver; false when refused.
  bool Post(T value) {
    std::lock_guard lk(mu_);
    if (closed_ || held_) return false;
    held_ = true;
    offer_ = std::move(value);
    cv_.notify_all();
    return true;
  }

  // Waits for the value; nullopt when ctx ended first.
  std::optional<T> Receive(const Context& ctx) {
    int cb = ctx.OnDone([this] { Wake(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return offer_.has_value() || ctx.Done(); });
    std::optional<T> out = std::move(offer_);
    offer_.reset();
    cv_.notify_all();
    lk.unlock();
    ctx.RemoveCallback(cb);
    return out;
  }

  // Refuses every later value and releases a sender still waiting.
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
  bool held_ = false;  // a value was handed over or is on offer
  bool closed_ = false;
};

// Tasks on threads of their own under one context: the first failure
// cancels the group's context, so the other tasks are abandoned, and is what
// Wait returns.
class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent) : ctx_(parent.WithCancel()) {}
  // Leaving early (a declined question, say) abandons the tasks still running.
  ~TaskGroup() {
    ctx_.Cancel();
    (void)Wait();
  }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Each task writes only its own result; read results after Wait.
  void Go(std::function<Status(const Context&)> task) {
    threads_.emplace_back([this, task = std::move(task)] {
      Status st = task(ctx_);
      if (!st) {
        first_.Set(st.error());
        ctx_.Cancel();
      }
    });
  }

  Status Wait() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
    ctx_.Cancel();
    if (auto e = first_.Get()) return Fail(*e);
    return Ok();
  }

 private:
  Context ctx_;
  FirstError first_;
  std::vector<std::thread> threads_;
};

}  // namespace vx
