#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/kube/exec_credential.h"

#include "lib/base/rfc3339.h"

namespace vx::kube {
namespace {

const std::string kV1 = "client.authentication.k8s.io/v1";

TEST(ExecCredential, Parse) {
  auto ok = ParseExecCredential(
      R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"t","expirationTimestamp":"2026-01-02T03:04:05Z"}})",
      kV1);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->token, "t");
  ASSERT_TRUE(ok->expiry);
  EXPECT_EQ(*ok->expiry, *ParseRFC3339TimePoint("2026-01-02T05:04:05+02:00"));

  auto cert = ParseExecCredential(
      R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"clientCertificateData":"C","clientKeyData":"K"}})",
      kV1);
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->cert_pem, "C");
  EXPECT_EQ(cert->key_pem, "K");
  EXPECT_FALSE(cert->expiry);

  struct Case {
    const char* doc;
    const char* want;
  } bad[] = {
      {"not json", "decoding stdout of exec plugin"},
      {"[]", "not an object"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential","status":{"token":"t"}})",
       "plugin returned version client.authentication.k8s.io/v1beta1"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"Other","status":{"token":"t"}})",
       "not an ExecCredential"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential"})", "didn't return a status"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{}})", "token or cert/key"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"clientKeyData":"K"}})",
       "only one of"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"t","expirationTimestamp":"tomorrow"}})",
       "invalid expirationTimestamp"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":5}})",
       "token or cert/key"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":"t"})",
       "didn't return a status"},
  };
  for (const auto& c : bad) {
    auto r = ParseExecCredential(c.doc, kV1);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
  }
  // The plugin's output holds the token: a parse error does not quote it.
  auto cut = ParseExecCredential(R"({"kind":"ExecCredential","status":{"token":"sekrit)", kV1);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Text().find("sekrit"), std::string::npos) << cut.error().Text();
}

TEST(ExecCredential, RFC3339) {
  EXPECT_TRUE(ParseRFC3339TimePoint("2026-01-02T03:04:05.123456789Z"));
  for (const char* bad : {"", "2026-01-02", "2026-01-02T03:04:05", "2026-13-02T03:04:05Z", "2026-01-02T03:04:05Zjunk"})
    EXPECT_FALSE(ParseRFC3339TimePoint(bad)) << bad;
}

TEST(ExecProvider, CachesUntilExpiryAndPassesClusterInfo) {
  using namespace std::chrono;
  auto now = system_clock::from_time_t(1767322800);  // 2026-01-02T03:00:00Z
  int runs = 0;
  std::vector<std::string> seen_env;
  ExecConfig cfg{kV1, "plugin", {}, {{"A", "b"}}, "install me", true, "Never"};
  ExecProvider p(
      cfg, ExecClusterInfo{"https://api:6443", "", false, "CA", ""},
      [&](const ExecConfig&, const std::vector<std::string>& env) -> Result<std::string> {
        ++runs;
        seen_env = env;
        return std::string(
                   R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"t)") +
               std::to_string(runs) + R"(","expirationTimestamp":"2026-01-02T03:10:00Z"}})";
      },
      [&] { return now; });
  EXPECT_EQ(p.Get()->token, "t1");
  now += minutes(9);
  EXPECT_EQ(p.Get()->token, "t1");
  now += minutes(2);
  EXPECT_EQ(p.Get()->token, "t2");
  p.Invalidate();
  EXPECT_EQ(p.Get()->token, "t3");
  ASSERT_EQ(seen_env.size(), 2u);
  EXPECT_EQ(seen_env[0], "A=b");
  auto info = nlohmann::json::parse(seen_env[1].substr(std::string("KUBERNETES_EXEC_INFO=").size()));
  EXPECT_EQ(info["spec"]["interactive"], false);
  EXPECT_EQ(info["spec"]["cluster"]["server"], "https://api:6443");
  EXPECT_EQ(info["spec"]["cluster"]["certificate-authority-data"], "Q0E=");

  ExecProvider failing(cfg, {}, [](const ExecConfig&, const std::vector<std::string>&) -> Result<std::string> {
    return Fail("exec: executable plugin not found");
  });
  auto err = failing.Get();
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().Text().find("install me"), std::string::npos);

  cfg.interactive_mode = "Always";
  EXPECT_FALSE(ExecProvider(cfg, {}).Get());
}

TEST(ExecProvider, RunsARealPlugin) {
  std::string script = "/tmp/kube_exec_plugin_test.sh";
  std::ofstream(script)
      << "#!/bin/sh\n[ \"$1\" = x ] || exit 7\nprintf '{\"apiVersion\":\"%s\",\"kind\":\"ExecCredential\","
         "\"status\":{\"token\":\"%s\"}}' client.authentication.k8s.io/v1 \"$TOKEN_VALUE\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ExecConfig cfg{kV1, script, {"x"}, {{"TOKEN_VALUE", "from-plugin"}}, "", false, "IfAvailable"};
  auto cred = ExecProvider(cfg, {}).Get();
  ASSERT_TRUE(cred) << cred.error().Text();
  EXPECT_EQ(cred->token, "from-plugin");

  cfg.args = {"wrong"};
  auto failed = RunExecPlugin(cfg, {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Text().find("exit code 7"), std::string::npos);
  cfg.command = "/nonexistent/plugin";
  failed = RunExecPlugin(cfg, {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Text().find("not found"), std::string::npos);
  std::filesystem::remove(script);
}

}  // namespace
}  // namespace vx::kube
