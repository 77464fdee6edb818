// The end of a retry loop bounded by a total time: waits are shortened so
// that the last attempt falls at the limit itself, and none follows it.
//
//   for (;;) {
//     if (try_once()) break;
//     auto wait = WaitWithinLimit(clock.Now() - start, planned, limit);
//     if (!wait) return give_up();
//     clock.Sleep(ctx, *wait);
//   }
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace vx {

// The wait before the next attempt: `planned`, cut to the time left before
// `limit`; none once `elapsed` has reached the limit.
inline std::optional<std::chrono::nanoseconds> WaitWithinLimit(std::chrono::nanoseconds elapsed,
                                                               std::chrono::nanoseconds planned,
                                                               std::chrono::nanoseconds limit) {
  if (elapsed >= limit) return std::nullopt;
  return std::min(planned, limit - elapsed);
}

}  // namespace vx
