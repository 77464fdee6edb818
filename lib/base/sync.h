// Small synchronisation pieces for code that runs a few threads side by side.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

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

}  // namespace vx
