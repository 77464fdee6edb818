// Timestamps as AWS answers write them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace vx::aws {

using TimePoint = std::chrono::system_clock::time_point;

// ISO 8601 / RFC 3339: "2024-05-01T10:00:00Z", with optional fraction and
// "+hh:mm" offset; "2024-05-01T10:00:00UTC" as the SSO cache writes it.
Result<TimePoint> ParseIsoTime(std::string_view text);
// "2024-05-01T10:00:00Z" (whole seconds) or with milliseconds.
std::string FormatIsoTime(TimePoint t, bool millis = false);
TimePoint FromUnixMillis(int64_t ms);
int64_t ToUnixMillis(TimePoint t);

}  // namespace vx::aws
