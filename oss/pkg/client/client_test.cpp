#include "oss/pkg/client/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "lib/base/test_temp_dir.h"
#include "lib/http/test_raw_server.h"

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

// A broken or hostile API: a far too long answer is refused while it
// arrives, a stalled one ends at the request deadline, a long error body is
// quoted short.
TEST(Client, HostileAnswersAreCappedTimedOutAndQuotedShort) {
  testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("VX_REQUEST_TIMEOUT", "1", 1);
  auto api = [](const std::string& url) {
    return std::make_shared<Client>(url, std::make_shared<ErrorHandlingClient>(http::DefaultClient(), "vx oss login"));
  };
  auto deadline = [] { return Context::Background().WithTimeout(std::chrono::seconds(20)); };
  {
    http::RawAnswerServer huge(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9437186\r\n\r\n\"" +
        std::string(9 << 20, 'x') + "\"");
    auto got = api(huge.url())->AdminListHandlersWithResponse(deadline());
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Text().find("answer body longer than 8388608 bytes"), std::string::npos)
        << got.error().Text().substr(0, 200);
  }
  {
    http::StalledServer stalled;
    auto t0 = std::chrono::steady_clock::now();
    auto got = api(stalled.url())->AdminListHandlersWithResponse(deadline());
    ASSERT_FALSE(got);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
  {
    http::RawAnswerServer failing("HTTP/1.1 500 Oops\r\nContent-Length: 4194304\r\n\r\n" + std::string(4 << 20, 'e'));
    auto got = api(failing.url())->AdminListHandlersWithResponse(deadline());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(),
              "Velmora API returned an error (code 500): " + std::string(256, 'e') + "... (4194304 bytes)");
  }
  ::unsetenv("VX_REQUEST_TIMEOUT");
}

}  // namespace
}  // namespace vx::oss::client
