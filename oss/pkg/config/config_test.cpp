#include "oss/pkg/config/config.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "lib/base/files.h"
#include "lib/http/test_raw_server.h"
#include "pesk/clierr/clierr.h"

namespace vx::oss::config {
namespace {

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vx-oss-config-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    old_home_ = Getenv("HOME");
    setenv("HOME", dir_.c_str(), 1);
    unsetenv("VELMORA_CONFIG_FILE");
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    unsetenv("VELMORA_CONFIG_FILE");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string old_home_;
};

TEST_F(ConfigFileTest, MissingDefaultFileIsEmptyButNamedFileMustExist) {
  auto cfg = Load();
  ASSERT_TRUE(cfg);
  auto cur = cfg->Current();
  ASSERT_FALSE(cur);
  EXPECT_EQ(cur.error().Text(), "Could not find context '' in Velmora config file");

  setenv("VELMORA_CONFIG_FILE", (dir_ / "nope.toml").c_str(), 1);
  EXPECT_FALSE(Load());
}

TEST_F(ConfigFileTest, SaveWritesNestedTablesWith0600AndLoadsBack) {
  Config cfg;
  cfg.CurrentContext = "default";
  cfg.HasContexts = true;
  cfg.Contexts["default"] = {.DashboardURL = "https://dash.example", .APIURL = "https://api.example"};
  cfg.Contexts["other"] = {.DashboardURL = "http://localhost:3000"};
  ASSERT_TRUE(Save(cfg));
  auto path = dir_ / ".velmora" / "config";
  auto text = ReadFile(path.string());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "current_context = \"default\"\n\n[context]\n\n  [context.default]\n    dashboard_url = "
            "\"https://dash.example\"\n    api_url = \"https://api.example\"\n\n  [context.other]\n"
            "    dashboard_url = \"http://localhost:3000\"\n");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto back = Load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Contexts, cfg.Contexts);
  auto cur = back->Current();
  ASSERT_TRUE(cur);
  EXPECT_EQ(cur->APIURL, "https://api.example");
}

TEST(ConfigDecode, CurrentContextErrorsAndBadTypes) {
  auto cfg = Decode("current_context = \"x\"\n[context.a]\ndashboard_url = \"u\"\n", "f");
  ASSERT_TRUE(cfg);
  auto cur = cfg->Current();
  ASSERT_FALSE(cur);
  EXPECT_EQ(cur.error().Text(), "Could not find context 'x' in Velmora config file");
  ASSERT_NE(pesk::clierr::AsErr(cur.error()), nullptr);

  EXPECT_FALSE(Decode("current_context = 3\n", "f"));
  EXPECT_FALSE(Decode("[context]\na = 1\n", "f"));
  EXPECT_FALSE(Decode("[context.a]\napi_url = true\n", "f"));
  EXPECT_FALSE(Decode("not toml = = \n", "f"));
  auto only_current = Decode("current_context = \"default\"\n", "f");
  ASSERT_TRUE(only_current);
  EXPECT_EQ(only_current->Current().error().Text(), "No contexts were found in Velmora config file.");
}

TEST(ConfigDecode, TextOutsideASCIIAndHeadersTheParserCannotTakeSafely) {
  // Outside ASCII in double-quoted strings and comments is fine and survives a round trip.
  auto cfg = Decode(
      "# caf\xc3\xa9\ncurrent_context = \"d\\u00e9f\"\n[context.\"d\xc3\xa9"
      "f\"]\n"
      "dashboard_url = \"https://\xc6\x80.example/\xf0\x9f\x99\x82\"\n",
      "f");
  ASSERT_TRUE(cfg) << cfg.error().Text();
  auto cur = cfg->Current();
  ASSERT_TRUE(cur) << cur.error().Text();
  EXPECT_EQ(cur->DashboardURL, "https://\xc6\x80.example/\xf0\x9f\x99\x82");
  auto again = Decode(Encode(*cfg), "f");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Contexts, cfg->Contexts);
  // Refused before parsing: each of these sends toml++ 3.3 into undefined behaviour.
  for (const char* bad : {"[=context]\n", "[\n", "[[ =x]]\n", "a = 1\n[\x01]\n", "\xc6\x80 = \"x\"\n",
                          "a = +\"\xc6\x80\"\n", "a = '\xc6\x80'\n", "a = \"\\\xc6\x80\"\n", "a = \"\xc6\"\n"}) {
    EXPECT_FALSE(Decode(bad, "f")) << bad;
  }
  EXPECT_FALSE(Decode(std::string("a = \"\0\"\n", 8), "f"));
}

TEST(Exports, DecodesAddressesFromTheDocument) {
  auto ex = DecodeExports(R"({"Auth":{"region":"eu-west-1","userPoolId":"p","cliAppClientId":"cli123",
      "oauth":{"domain":"auth.example.com"}},"API":{"endpoints":[{"name":"main","endpoint":"https://api.example.com/prod","region":"eu-west-1"},
      {"name":"second","endpoint":"https://other"}]}})",
                          "https://dash.example");
  ASSERT_TRUE(ex) << ex.error().Text();
  EXPECT_EQ(ex->AuthURL, "https://auth.example.com/oauth2/authorize");
  EXPECT_EQ(ex->TokenURL, "https://auth.example.com/oauth2/token");
  EXPECT_EQ(ex->APIURL, "https://api.example.com/prod");
  EXPECT_EQ(ex->ClientID, "cli123");
  EXPECT_EQ(ex->DashboardURL, "https://dash.example");
  EXPECT_EQ(ex->RegistryAPIURL, "");
}

TEST(Exports, Failures) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {"<html>502</html>", "decoding deployment exports"},
      {R"({"Auth":{},"API":{"endpoints":[]}})", "velmora deployment has no API endpoints defined"},
      {R"({"Auth":{}})", "velmora deployment has no API endpoints defined"},
      {R"({"API":{"endpoints":"x"}})", "decoding deployment exports"},
      {R"({"Auth":{"cliAppClientId":5},"API":{"endpoints":[{"endpoint":"e"}]}})", "decoding deployment exports"},
  };
  for (const auto& c : cases) {
    auto ex = DecodeExports(c.body, "d");
    ASSERT_FALSE(ex) << c.body;
    EXPECT_EQ(ex.error().Text().rfind(c.want, 0), 0u) << ex.error().Text();
  }
}

// The exports document comes from the dashboard the user names: a far too
// long or a stalled answer ends the fetch.
TEST(Exports, HostileDashboardAnswersEndTheFetch) {
  ::setenv("VX_REQUEST_TIMEOUT", "1", 1);
  auto ctx = vx::Context::Background().WithTimeout(std::chrono::seconds(20));
  {
    http::RawAnswerServer huge("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9437184\r\n\r\n" +
                               std::string(9 << 20, ' '));
    auto got = FetchExports(ctx, huge.url());
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Text().find("answer body longer than 8388608 bytes"), std::string::npos)
        << got.error().Text();
  }
  {
    http::StalledServer stalled;
    auto t0 = std::chrono::steady_clock::now();
    auto got = FetchExports(ctx, stalled.url());
    ASSERT_FALSE(got);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << got.error().Text();
  }
  ::unsetenv("VX_REQUEST_TIMEOUT");
}

}  // namespace
}  // namespace vx::oss::config
