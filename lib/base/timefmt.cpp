#include "lib/base/timefmt.h"

#include <cstdio>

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

size_t ReadFraction(std::string_view s, size_t* pos, int64_t* nanos) {
  size_t start = *pos;
  int64_t value = 0, scale = 100000000;
  for (; *pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9'; ++*pos) {
    value += (s[*pos] - '0') * scale;
    scale /= 10;
  }
  *nanos = value;
  return *pos - start;
}

std::string FractionText(int64_t nanos) {
  if (nanos == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
  std::string out = buf;
  while (out.back() == '0') out.pop_back();
  return out;
}

}  // namespace vx
