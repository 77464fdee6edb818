#include "lib/base/timefmt.h"

namespace vx {

std::chrono::system_clock::time_point UtcTimePoint(int year, int month, int day, int hour, int minute, int second,
                                                   int offset_seconds, std::chrono::nanoseconds fraction) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t - offset_seconds) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(fraction);
}

std::string FormatUtcSeconds(std::time_t seconds, const char* strftime_format) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, strftime_format, &tm);
  return std::string(buf, n);
}

}  // namespace vx
