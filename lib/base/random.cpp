#include "lib/base/random.h"

#include <random>

namespace vx {
namespace {
class SystemRandomSource : public Random {
 public:
  double Float64() override {
    std::lock_guard lk(mu_);
    double v = std::uniform_real_distribution<double>(0.0, 1.0)(gen_);
    return v < 1.0 ? v : 0.0;  // the distribution may round up to 1
  }

 private:
  std::mutex mu_;
  std::mt19937_64 gen_{std::random_device{}()};
};
}  // namespace

Random& SystemRandom() {
  static SystemRandomSource r;
  return r;
}
}  // namespace vx
