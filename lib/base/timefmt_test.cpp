#include "lib/base/timefmt.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(TimeFmt, UtcTimePointAppliesOffsetAndFraction) {
  struct Case {
    int offset;
    std::chrono::nanoseconds frac;
    int64_t want_unix_ns;
  };
  // 2024-05-01T10:00:00 is 1714557600 seconds after the epoch.
  const Case cases[] = {
      {0, {}, 1714557600'000000000},
      {2 * 3600, {}, 1714550400'000000000},               // +02:00 is two hours earlier in UTC
      {-(5 * 3600 + 30 * 60), {}, 1714577400'000000000},  // -05:30
      {0, std::chrono::nanoseconds(123456789), 1714557600'123456789},
  };
  for (const auto& c : cases) {
    auto t = UtcTimePoint(2024, 5, 1, 10, 0, 0, c.offset, c.frac);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count(), c.want_unix_ns)
        << c.offset;
  }
}

TEST(TimeFmt, UtcTimePointNormalisesLeapSecondAndBeforeEpoch) {
  EXPECT_EQ(UtcTimePoint(2016, 12, 31, 23, 59, 60), UtcTimePoint(2017, 1, 1, 0, 0, 0));
  EXPECT_EQ(UtcTimePoint(1969, 12, 31, 23, 59, 59), system_clock::time_point{} - seconds(1));
}

TEST(TimeFmt, FormatUtcSeconds) {
  EXPECT_EQ(FormatUtcSeconds(1714557600, "%Y-%m-%dT%H:%M:%S"), "2024-05-01T10:00:00");
  EXPECT_EQ(FormatUtcSeconds(-1, "%Y%m%dT%H%M%SZ"), "19691231T235959Z");
  EXPECT_EQ(FormatUtcSeconds(0, "%Y-%m-%d %H:%M:%S"), "1970-01-01 00:00:00");
}

TEST(TimeFmt, ReadFraction) {
  struct Case {
    const char* text;
    size_t digits;
    int64_t nanos;
  };
  const Case cases[] = {
      {"5Z", 1, 500000000},
      {"123456789Z", 9, 123456789},
      {"1234567891234Z", 13, 123456789},  // beyond nanoseconds: read, not counted
      {"000000001", 9, 1},
      {"Z", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    int64_t nanos = -1;
    EXPECT_EQ(ReadFraction(c.text, &pos, &nanos), c.digits) << c.text;
    EXPECT_EQ(pos, c.digits) << c.text;
    EXPECT_EQ(nanos, c.nanos) << c.text;
  }
}

TEST(TimeFmt, FractionText) {
  EXPECT_EQ(FractionText(0), "");
  EXPECT_EQ(FractionText(500000000), ".5");
  EXPECT_EQ(FractionText(1), ".000000001");
  EXPECT_EQ(FractionText(120000000), ".12");
  EXPECT_EQ(FractionText(999999999), ".999999999");
}

}  // namespace
}  // namespace vx
