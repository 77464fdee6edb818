// Randomness comes through this interface, like time through Clock, so that
// jittered waits can be tested with known values. Keys, nonces and other
// secrets never come from here: they come from secure_random.h.
#pragma once

#include <mutex>
#include <vector>

namespace vx {

class Random {
 public:
  virtual ~Random() = default;
  // A uniformly distributed value in [0, 1).
  virtual double Float64() = 0;
};

// A pseudo-random source seeded from the operating system; thread-safe.
Random& SystemRandom();

// Known values for tests: hands out `values` in turn, then repeats the last
// one (0.5 when given none).
class FakeRandom : public Random {
 public:
  explicit FakeRandom(std::vector<double> values = {}) : values_(std::move(values)) {}
  double Float64() override {
    std::lock_guard lk(mu_);
    if (values_.empty()) return 0.5;
    double v = values_[next_ < values_.size() ? next_ : values_.size() - 1];
    ++next_;
    return v;
  }

 private:
  std::mutex mu_;
  std::vector<double> values_;
  size_t next_ = 0;
};

}  // namespace vx
