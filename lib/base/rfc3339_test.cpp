#include "lib/base/rfc3339.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(RFC3339, ValidForms) {
  struct Case {
    const char* text;
    int64_t seconds;
    int64_t nanos;
  };
  for (const auto& c : {
           Case{"1970-01-01T00:00:00Z", 0, 0},
           Case{"1970-01-01t00:00:00z", 0, 0},
           Case{"2000-02-29T23:59:59.999999999Z", 951868799, 999999999},
           Case{"2000-01-01T00:00:00.1234567891234Z", 946684800, 123456789},
           Case{"2000-01-01T00:00:00.5Z", 946684800, 500000000},
           Case{"2000-01-01T05:30:00+05:30", 946684800, 0},
           Case{"1999-12-31T23:00:00-01:00", 946684800, 0},
           Case{"2000-01-01T02:00:00+02:00", 946684800, 0},
           Case{"2000-01-01T00:00:00-00:00", 946684800, 0},
           Case{"2000-01-01T23:59:00+23:59", 946684800, 0},
           Case{"0001-01-01T00:00:00Z", -62135596800, 0},
           Case{"9999-12-31T23:59:59Z", 253402300799, 0},
       }) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
  }
}

TEST(RFC3339, InvalidForms) {
  for (const char* bad : {
           "",
           "2026-01-02",
           "2026-01-02T03:04:05",        // no zone
           "2026-13-02T03:04:05Z",       // month 13
           "2026-00-02T03:04:05Z",       // month 0
           "2024-02-30T00:00:00Z",       // no such day
           "2001-02-29T00:00:00Z",       // not a leap year
           "2000-01-01T24:00:00Z",       // hour 24
           "2000-01-01T00:60:00Z",       // minute 60
           "2000-01-01T00:00:60Z",       // second 60
           "2000-01-01T00:00:00.Z",      // fraction without digits
           "2000-01-01T00:00:00,5Z",     // comma fraction
           "2000-01-01T00:00:00+0200",   // offset without colon
           "2000-01-01T00:00:00+02",     // offset without minutes
           "2000-01-01T00:00:00+24:00",  // offset of a day
           "2000-01-01T00:00:00+02:60",  // offset minute 60
           "2000-01-01T00:00:00Zjunk",   // text after the zone
           "2000-01-01 00:00:00Z",       // space for T
           "2000-1-01T00:00:00Z",        // short month
           "+2000-01-01T00:00:00Z",      // signed year
           "2000-01-01T00:00:00.5",      // fraction, no zone
       }) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

TEST(RFC3339, TimePointRange) {
  auto t = ParseRFC3339TimePoint("2026-01-02T05:04:05.25+02:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count(), 1767323045250);
  auto far = ParseRFC3339TimePoint("9999-12-31T23:59:59Z");
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().Text(), "date-time out of range");
  EXPECT_EQ(ParseRFC3339TimePoint("nope").error().Text(), "not an RFC 3339 date-time");
}

}  // namespace
}  // namespace vx
