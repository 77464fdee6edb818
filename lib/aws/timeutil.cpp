#include "lib/aws/timeutil.h"

#include <cctype>
#include <ctime>

#include "lib/base/text.h"
#include "lib/base/timefmt.h"

namespace vx::aws {

Result<TimePoint> ParseIsoTime(std::string_view s) {
  auto bad = [&] { return Fail("invalid timestamp \"" + std::string(s.substr(0, 64)) + "\""); };
  int Y, M, D, h = 0, m = 0, sec = 0;
  if (!ReadDigits(s, 0, 4, &Y) || s.size() < 10 || s[4] != '-' || !ReadDigits(s, 5, 2, &M) || s[7] != '-' ||
      !ReadDigits(s, 8, 2, &D))
    return bad();
  size_t pos = 10;
  int64_t nanos = 0;
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
    if (!ReadDigits(s, pos + 1, 2, &h) || s.size() < pos + 9 || s[pos + 3] != ':' || !ReadDigits(s, pos + 4, 2, &m) ||
        s[pos + 6] != ':' || !ReadDigits(s, pos + 7, 2, &sec))
      return bad();
    pos += 9;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      ReadFraction(s, &pos, &nanos);
    }
    std::string_view zone = s.substr(pos);
    if (zone == "Z" || zone == "z" || zone == "UTC" || zone.empty()) {
    } else if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 6 && zone[3] == ':') {
      int oh, om;
      if (!ReadDigits(zone, 1, 2, &oh) || !ReadDigits(zone, 4, 2, &om)) return bad();
      offset = (oh * 60 + om) * 60 * (zone[0] == '-' ? -1 : 1);
    } else {
      return bad();
    }
  } else if (pos != s.size()) {
    return bad();
  }
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return bad();
  return UtcTimePoint(Y, M, D, h, m, sec, offset, std::chrono::nanoseconds(nanos));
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
