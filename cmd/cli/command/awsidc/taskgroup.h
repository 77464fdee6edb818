// Concurrent tasks under one context: the first failure cancels the
// group's context, so the other tasks are abandoned, and is what Wait
// returns.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/base/context.h"

namespace vx::cmd::awsidc {

class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent) : ctx_(parent.WithCancel()) {}
  // Leaving early (a declined question) abandons the tasks still running.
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
        std::lock_guard lk(mu_);
        if (!first_) first_ = st.error();
        ctx_.Cancel();
      }
    });
  }

  Status Wait() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
    ctx_.Cancel();
    std::lock_guard lk(mu_);
    if (first_) return Fail(*first_);
    return Ok();
  }

 private:
  Context ctx_;
  std::mutex mu_;
  std::optional<Error> first_;
  std::vector<std::thread> threads_;
};

}  // namespace vx::cmd::awsidc
