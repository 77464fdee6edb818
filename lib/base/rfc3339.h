// The one RFC 3339 date-time reader (section 5.6, "date-time"): every
// timestamp the service, the token store and exec plug-ins write is read
// here, so they agree on what is valid.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "lib/base/error.h"

namespace vx {

// An instant as seconds from 1970 in UTC plus a sub-second part.
struct UnixTime {
  int64_t seconds = 0;
  int64_t nanos = 0;  // [0, 1e9)
};

// Reads YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM) strictly: the date
// must exist (no 30 February, no month 13), hours 00-23, minutes and seconds
// 00-59, a zone offset below 24 hours, "T" and "Z" in either case, nothing
// after the zone. Fraction digits past the ninth are dropped.
Result<UnixTime> ParseRFC3339(std::string_view text);

// The same as a system_clock time point; an instant the clock cannot hold
// (outside about 1678-2261) is an error.
Result<std::chrono::system_clock::time_point> ParseRFC3339TimePoint(std::string_view text);

}  // namespace vx
