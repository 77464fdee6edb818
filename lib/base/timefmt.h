// UTC calendar fields to and from system_clock time points, for the
// timestamp parsers and printers that each keep their own text format.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vx {

// The instant of a calendar date and clock time written with a zone
// offset_seconds east of UTC, plus a sub-second fraction. Fields are not
// checked here: callers validate them as their format demands.
std::chrono::system_clock::time_point UtcTimePoint(int year, int month, int day, int hour, int minute, int second,
                                                   int offset_seconds = 0, std::chrono::nanoseconds fraction = {});

// strftime of whole seconds since the epoch, in UTC.
std::string FormatUtcSeconds(std::time_t seconds, const char* strftime_format);

// Reads the digits of a decimal fraction of a second at *pos (just past the
// '.') as nanoseconds; digits past the ninth count for nothing. Advances
// *pos over the digits and returns how many there were.
size_t ReadFraction(std::string_view s, size_t* pos, int64_t* nanos);

// A fraction of a second as "." and up to nine digits without trailing zeros;
// empty for zero. nanos is in [0, 1e9).
std::string FractionText(int64_t nanos);

}  // namespace vx
