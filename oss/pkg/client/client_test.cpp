#include "oss/pkg/client/client.h"

#include <gtest/gtest.h>

namespace vx::oss::client {
namespace {

TEST(RecordOf, PassesTheRecordAndNamesWhatIsMissing) {
  struct Case {
    const char* name;
    Result<Response<TGHandler>> answer;
    const char* what;
    const char* want_error;  // nullptr: the record comes back
  };
  TGHandler h1;
  h1.id = "h1";
  Response<TGHandler> with_record{200, "{}", h1};
  Response<TGHandler> without_record{204, "", std::nullopt};
  Case cases[] = {
      {"record", with_record, "record", nullptr},
      {"no record", without_record, "record", "Velmora API answered with status 204 and no record"},
      {"no listing", without_record, "listing", "Velmora API answered with status 204 and no listing"},
      {"failed call", Fail("connection refused"), "record", "connection refused"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = RecordOf(std::move(c.answer), c.what);
    if (!c.want_error) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->id, "h1");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace vx::oss::client
