#include "cmd/cli/command/pg/renewal.h"

#include <algorithm>

namespace vx::cmd::pg {

Seconds RenewalDelay(Seconds lifetime) {
  if (lifetime <= Seconds::zero()) return Seconds::zero();
  const Seconds two_thirds = lifetime * 2 / 3;
  const Seconds margin_before_end = lifetime - std::chrono::minutes(5);
  return std::max(std::min(two_thirds, margin_before_end), lifetime / 3);
}

}  // namespace vx::cmd::pg
