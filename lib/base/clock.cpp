#include "lib/base/clock.h"

namespace vx {
namespace {
class RealClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
  Status Sleep(const Context& ctx, Duration d) override {
    if (ctx.WaitFor(d)) return ctx.Err();
    return Ok();
  }
};
}  // namespace

Clock& SystemClock() {
  static RealClock c;
  return c;
}
}  // namespace vx
