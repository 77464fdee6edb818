#include "lib/aws/credential_cache.h"

#include <gtest/gtest.h>

#include "lib/base/files.h"
#include "lib/base/test_temp_dir.h"

namespace vx::aws {
namespace {

using namespace std::chrono;

const system_clock::time_point kNow = system_clock::time_point(seconds(1'800'000'000));  // 2027-01-15T08:00:00Z

TEST(CredentialCache, StoredFormRoundTripsAndExpiresEarly) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/c/key.json";
  WriteCachedCredentials(path, {"AK", "SK", "ST", kNow + hours(1), "role"});
  auto text = ReadFile(path);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, R"({"Credentials":{"AccessKeyId":"AK","Expiration":"2027-01-15T09:00:00Z","SecretAccessKey":"SK",)"
                   R"("SessionToken":"ST"}})");
  FakeClock clock(kNow);
  auto got = ReadCachedCredentials(path, clock);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->access_key_id, "AK");
  EXPECT_EQ(got->secret_access_key, "SK");
  EXPECT_EQ(got->session_token, "ST");
  EXPECT_EQ(got->expires, kNow + hours(1));
  clock.Advance(minutes(56));  // within five minutes of the expiry
  EXPECT_FALSE(ReadCachedCredentials(path, clock));
}

TEST(CredentialCache, UnusableFilesReadAsNothing) {
  testing::TempDir dir;
  FakeClock clock(kNow);
  for (const char* text : {
           "",
           "{",
           "[]",
           R"({"Credentials":"x"})",
           R"({"Credentials":{"AccessKeyId":"AK","SecretAccessKey":"SK"}})",
           R"({"Credentials":{"AccessKeyId":5,"SecretAccessKey":"SK","Expiration":"2027-01-15T09:00:00Z"}})",
           R"({"Credentials":{"AccessKeyId":"AK","SecretAccessKey":"SK","Expiration":"soon"}})",
       }) {
    EXPECT_FALSE(ReadCachedCredentials(dir.Write("f.json", text), clock)) << text;
  }
  auto no_token = ReadCachedCredentials(
      dir.Write("g.json", R"({"Credentials":{"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":7,)"
                          R"("Expiration":"2027-01-15T09:00:00Z"},"more":1})"),
      clock);
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->session_token, "");
}

}  // namespace
}  // namespace vx::aws
