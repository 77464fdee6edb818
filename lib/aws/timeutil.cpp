#include "lib/aws/timeutil.h"

#include <ctime>

#include "lib/base/rfc3339.h"
#include "lib/base/timefmt.h"

namespace vx::aws {

Result<TimePoint> ParseIsoTime(std::string_view s) {
  auto bad = [&] { return Fail("invalid timestamp \"" + std::string(s.substr(0, 64)) + "\""); };
  // The forms AWS tools also write are brought to RFC 3339 and read by the
  // one strict reader: a date alone is midnight UTC, a blank may stand for
  // "T", and a missing zone or "UTC" (the SSO token cache) means UTC.
  std::string t(s);
  if (t.size() == 10) t += "T00:00:00Z";
  if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
  if (t.ends_with("UTC")) t.replace(t.size() - 3, 3, "Z");
  else if (t.size() >= 19) {
    size_t end = 19;  // after the seconds, and after a fraction
    if (end < t.size() && t[end] == '.') end = t.find_first_not_of("0123456789", end + 1);
    if (end == std::string::npos || end == t.size()) t += "Z";
  }
  auto tp = ParseRFC3339TimePoint(t);
  if (!tp) return bad();
  return std::chrono::time_point_cast<TimePoint::duration>(*tp);
}

std::string FormatIsoTime(TimePoint t, bool millis) {
  auto ms = ToUnixMillis(t);
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::string out = FormatUtcSeconds(secs, "%Y-%m-%dT%H:%M:%S");
  if (millis) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(((ms % 1000) + 1000) % 1000));
    out += frac;
  }
  return out + "Z";
}

TimePoint FromUnixMillis(int64_t ms) { return TimePoint{} + std::chrono::milliseconds(ms); }

int64_t ToUnixMillis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace vx::aws
