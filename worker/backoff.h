// Fibonacci waits between connection attempts: 1 s, 2 s, 3 s, 5 s, 8 s, ...
// with no cap; a wait that would overflow is the largest duration.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace vx::worker {

class FibonacciBackoff {
 public:
  using Duration = std::chrono::nanoseconds;
  explicit FibonacciBackoff(Duration base = std::chrono::seconds(1)) : b_(base.count()) {}

  Duration Next() {
    int64_t next = a_ > std::numeric_limits<int64_t>::max() - b_ ? std::numeric_limits<int64_t>::max() : a_ + b_;
    a_ = b_;
    b_ = next;
    return Duration(next);
  }

 private:
  int64_t a_ = 0;
  int64_t b_;
};

}  // namespace vx::worker
