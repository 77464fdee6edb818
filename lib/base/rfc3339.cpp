#include "lib/base/rfc3339.h"

#include <limits>

#include "lib/base/text.h"
#include "lib/base/timefmt.h"

namespace vx {

using namespace std::chrono;

namespace {

std::unexpected<Error> Invalid() { return Fail("not an RFC 3339 date-time"); }

bool ReadDate(std::string_view s, year_month_day* out) {
  int y, mo, d;
  if (!ReadDigits(s, 0, 4, &y) || s[4] != '-' || !ReadDigits(s, 5, 2, &mo) || s[7] != '-' || !ReadDigits(s, 8, 2, &d))
    return false;
  *out = year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  return out->ok();
}

bool ReadClock(std::string_view s, int64_t* seconds_of_day) {
  int h, mi, se;
  if (!ReadDigits(s, 11, 2, &h) || s[13] != ':' || !ReadDigits(s, 14, 2, &mi) || s[16] != ':' ||
      !ReadDigits(s, 17, 2, &se) || h > 23 || mi > 59 || se > 59)
    return false;
  *seconds_of_day = h * 3600 + mi * 60 + se;
  return true;
}

// The zone at *pos: "Z" or a numeric offset "+HH:MM"; east of UTC is positive.
bool ReadZone(std::string_view s, size_t* pos, int64_t* offset) {
  size_t i = *pos;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    *offset = 0;
    *pos = i + 1;
    return true;
  }
  int oh, om;
  if (i >= s.size() || (s[i] != '+' && s[i] != '-') || !ReadDigits(s, i + 1, 2, &oh) || i + 3 >= s.size() ||
      s[i + 3] != ':' || !ReadDigits(s, i + 4, 2, &om) || oh > 23 || om > 59)
    return false;
  *offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
  *pos = i + 6;
  return true;
}

}  // namespace

Result<UnixTime> ParseRFC3339(std::string_view s) {
  year_month_day date;
  int64_t clock = 0;
  if (s.size() < 20 || !ReadDate(s, &date) || (s[10] != 'T' && s[10] != 't') || !ReadClock(s, &clock)) return Invalid();
  size_t pos = 19;
  int64_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    if (ReadFraction(s, &pos, &nanos) == 0) return Invalid();
  }
  int64_t offset = 0;
  if (!ReadZone(s, &pos, &offset) || pos != s.size()) return Invalid();
  int64_t days_since_epoch = sys_days{date}.time_since_epoch().count();
  return UnixTime{days_since_epoch * 86400 + clock - offset, nanos};
}

Result<system_clock::time_point> ParseRFC3339TimePoint(std::string_view text) {
  auto t = ParseRFC3339(text);
  if (!t) return Fail(t.error());
  // Leave a second of room for the fraction.
  constexpr int64_t kLimit = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
  if (t->seconds > kLimit || t->seconds < -kLimit) return Fail("date-time out of range");
  return system_clock::time_point{} + duration_cast<system_clock::duration>(seconds{t->seconds}) +
         duration_cast<system_clock::duration>(nanoseconds{t->nanos});
}

}  // namespace vx
