// UTC calendar fields to and from system_clock time points, for the
// timestamp parsers and printers that each keep their own text format.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace vx {

// The instant of a calendar date and clock time written with a zone
// offset_seconds east of UTC, plus a sub-second fraction. Fields are not
// checked here: callers validate them as their format demands.
std::chrono::system_clock::time_point UtcTimePoint(int year, int month, int day, int hour, int minute, int second,
                                                   int offset_seconds = 0, std::chrono::nanoseconds fraction = {});

// strftime of whole seconds since the epoch, in UTC.
std::string FormatUtcSeconds(std::time_t seconds, const char* strftime_format);

}  // namespace vx
