#include "lib/aws/credential_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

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
  clock.Advance(minutes(44));
  EXPECT_TRUE(ReadCachedCredentials(path, clock));
  clock.Advance(minutes(2));  // within fifteen minutes of the expiry
  EXPECT_FALSE(ReadCachedCredentials(path, clock));
}

// Only a file this user alone can have written is used: a link, a file others
// may write or another user's file reads as nothing.
TEST(CredentialCache, FilesOthersCouldHavePlantedReadAsNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& good, const std::string& path)> plant;
    bool usable;
  } cases[] = {
      {"own file", [](const std::string& good, const std::string& path) { std::filesystem::copy_file(good, path); },
       true},
      {"link to a good file",
       [](const std::string& good, const std::string& path) { std::filesystem::create_symlink(good, path); }, false},
      {"writable by the group",
       [](const std::string& good, const std::string& path) {
         std::filesystem::copy_file(good, path);
         ::chmod(path.c_str(), 0620);
       },
       false},
      {"writable by anyone",
       [](const std::string& good, const std::string& path) {
         std::filesystem::copy_file(good, path);
         ::chmod(path.c_str(), 0606);
       },
       false},
  };
  testing::TempDir dir;
  const std::string good = dir.path() + "/good.json";
  WriteCachedCredentials(good, {"AK", "SK", "ST", kNow + hours(1), "role"});
  FakeClock clock(kNow);
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/c" + std::to_string(i++) + ".json";
    c.plant(good, path);
    EXPECT_EQ(ReadCachedCredentials(path, clock).has_value(), c.usable);
  }
  if (::geteuid() == 0) {  // another user's file
    const std::string path = dir.path() + "/theirs.json";
    std::filesystem::copy_file(good, path);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ReadCachedCredentials(path, clock));
  }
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
  const std::string lenient =
      dir.Write("g.json", R"({"Credentials":{"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":7,)"
                          R"("Expiration":"2027-01-15T09:00:00Z"},"more":1})");
  ::chmod(lenient.c_str(), 0600);  // as the cache writes it, whatever the umask
  auto no_token = ReadCachedCredentials(lenient, clock);
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->session_token, "");
}

}  // namespace
}  // namespace vx::aws
