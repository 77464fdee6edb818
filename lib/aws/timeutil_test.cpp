#include "lib/aws/timeutil.h"

#include <gtest/gtest.h>

namespace vx::aws {
namespace {

TEST(IsoTime, FormsAwsWritesAndImpossibleDates) {
  struct Case {
    const char* in;
    const char* want;  // null: refused
  } cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.000Z"},
      {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00.000Z"},
      {"2024-05-01T10:00:00.123Z", "2024-05-01T10:00:00.123Z"},
      {"2024-05-01T10:00:00.5", "2024-05-01T10:00:00.500Z"},
      {"2024-05-01T10:00:00", "2024-05-01T10:00:00.000Z"},
      {"2024-05-01 09:15:00", "2024-05-01T09:15:00.000Z"},
      {"2024-04-30", "2024-04-30T00:00:00.000Z"},
      {"2099-01-01T00:00:00UTC", "2099-01-01T00:00:00.000Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
      {"2024-02-30T00:00:00Z", nullptr},
      {"2023-02-29", nullptr},
      {"2024-13-01T00:00:00Z", nullptr},
      {"2024-05-01T24:00:00Z", nullptr},
      {"2024-05-01T10:00:00+0200", nullptr},
      {"2024-05-01T10:00:00Zjunk", nullptr},
      {"soon", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto t = ParseIsoTime(c.in);
    if (!c.want) {
      EXPECT_FALSE(t) << c.in << " read as " << FormatIsoTime(*t, true);
      continue;
    }
    ASSERT_TRUE(t) << c.in << ": " << t.error().Text();
    EXPECT_EQ(FormatIsoTime(*t, true), c.want) << c.in;
  }
}

}  // namespace
}  // namespace vx::aws
