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
