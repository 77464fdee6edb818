#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "lib/base/files.h"
#include "lib/base/test_temp_dir.h"
#include "lib/kube/base64.h"
#include "lib/kube/config.h"
#include "lib/kube/token_file.h"

namespace vx::kube {
namespace {

namespace fs = std::filesystem;

using vx::testing::TempDir;

// Not a real certificate: loading only copies the PEM text.
const std::string kPem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";

TEST(InCluster, ServerFromEnvironmentCredentialsFromDirectory) {
  TempDir dir;
  dir.Write("token", "sa-token\n");
  dir.Write("ca.crt", kPem);
  struct Case {
    std::string host, port, want;
  } cases[] = {{"10.96.0.1", "443", "https://10.96.0.1:443"}, {"fd00::1", "6443", "https://[fd00::1]:6443"}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> env{{"KUBERNETES_SERVICE_HOST", c.host}, {"KUBERNETES_SERVICE_PORT", c.port}};
    auto cfg = LoadInCluster({dir.path(), [&](const char* n) { return env[n]; }});
    ASSERT_TRUE(cfg) << cfg.error().Text();
    EXPECT_EQ(cfg->host, c.want);
    EXPECT_EQ(cfg->bearer_token, "sa-token");
    EXPECT_EQ(cfg->bearer_token_file, dir.path() + "/token");
    EXPECT_EQ(cfg->tls.ca_pem, kPem);
  }
}

TEST(InCluster, Failures) {
  TempDir dir;
  auto none = [](const char*) { return std::string(); };
  auto cfg = LoadInCluster({dir.path(), none});
  ASSERT_FALSE(cfg);
  EXPECT_TRUE(cfg.error().Is(ErrNotInCluster));

  std::map<std::string, std::string> env{{"KUBERNETES_SERVICE_HOST", "10.0.0.1"}, {"KUBERNETES_SERVICE_PORT", "443"}};
  auto getenv = [&](const char* n) { return env[n]; };
  cfg = LoadInCluster({dir.path(), getenv});
  ASSERT_FALSE(cfg);  // no token
  dir.Write("token", "t");
  cfg = LoadInCluster({dir.path(), getenv});
  ASSERT_FALSE(cfg);  // no CA
  EXPECT_NE(cfg.error().Text().find("certificate authority"), std::string::npos);
}

TEST(TokenFile, ReadAgainWhenReplaced) {
  TempDir dir;
  std::string p = dir.Write("token", "one\n");
  TokenFile tf(p);
  EXPECT_EQ(*tf.Token(), "one");
  EXPECT_EQ(*tf.Token(), "one");
  std::string tmp = dir.Write("token.new", "two-longer");
  fs::rename(tmp, p);
  EXPECT_EQ(*tf.Token(), "two-longer");
  fs::remove(p);  // vanished for a moment during a rotation: keep the last
  EXPECT_EQ(*tf.Token(), "two-longer");
  EXPECT_FALSE(TokenFile(dir.path() + "/absent").Token());
}

std::string Kubeconfig() {
  return R"(apiVersion: v1
kind: Config
current-context: dev
clusters:
- name: dev-cluster
  cluster:
    server: https://dev.example:6443
    certificate-authority: certs/ca.pem
    tls-server-name: api.internal
    proxy-url: http://proxy.example:3128
- name: mini
  cluster:
    server: https://192.168.49.2:8443
    certificate-authority-data: )" +
         Base64Encode(kPem) + R"(
- name: insecure
  cluster:
    server: https://insecure.example
    insecure-skip-tls-verify: true
users:
- name: dev-user
  user:
    token: dev-token
- name: mini-user
  user:
    client-certificate: certs/client.pem
    client-key-data: )" +
         Base64Encode("KEY") + R"(
- name: file-user
  user:
    tokenFile: tok
- name: exec-user
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: bin/plugin
      args: [get-token, --cluster, x]
      env:
      - {name: A, value: b}
      provideClusterInfo: true
      interactiveMode: Never
contexts:
- name: dev
  context: {cluster: dev-cluster, user: dev-user}
- name: minikube
  context: {cluster: mini, user: mini-user, namespace: default}
- name: tokenfile
  context: {cluster: insecure, user: file-user}
- name: exec
  context: {cluster: mini, user: exec-user}
- name: anonymous
  context: {cluster: mini}
- name: broken
  context: {cluster: gone, user: dev-user}
)";
}

TEST(Kubeconfig, ContextOverrideAndFields) {
  TempDir dir;
  dir.Write("certs/ca.pem", kPem);
  dir.Write("certs/client.pem", "CERT");
  dir.Write("tok", "file-token");
  std::string path = dir.Write("config", Kubeconfig());

  auto cur = LoadKubeconfig({path}, "");
  ASSERT_TRUE(cur) << cur.error().Text();
  EXPECT_EQ(cur->host, "https://dev.example:6443");
  EXPECT_EQ(cur->tls.ca_pem, kPem);  // relative path resolved against the file's directory
  EXPECT_EQ(cur->tls.server_name, "api.internal");
  EXPECT_EQ(cur->proxy_url, "http://proxy.example:3128");
  EXPECT_EQ(cur->bearer_token, "dev-token");

  auto mini = LoadKubeconfig({path}, "minikube");
  ASSERT_TRUE(mini) << mini.error().Text();
  EXPECT_EQ(mini->host, "https://192.168.49.2:8443");
  EXPECT_EQ(mini->tls.ca_pem, kPem);
  EXPECT_EQ(mini->tls.cert_pem, "CERT");
  EXPECT_EQ(mini->tls.key_pem, "KEY");
  EXPECT_TRUE(mini->bearer_token.empty());

  auto tf = LoadKubeconfig({path}, "tokenfile");
  ASSERT_TRUE(tf) << tf.error().Text();
  EXPECT_TRUE(tf->tls.insecure);
  EXPECT_EQ(tf->bearer_token_file, dir.path() + "/tok");

  auto ex = LoadKubeconfig({path}, "exec");
  ASSERT_TRUE(ex) << ex.error().Text();
  ASSERT_TRUE(ex->exec);
  EXPECT_EQ(ex->exec->api_version, "client.authentication.k8s.io/v1beta1");
  EXPECT_EQ(ex->exec->command, dir.path() + "/bin/plugin");
  EXPECT_EQ(ex->exec->args, (std::vector<std::string>{"get-token", "--cluster", "x"}));
  ASSERT_EQ(ex->exec->env.size(), 1u);
  EXPECT_EQ(ex->exec->env[0].name, "A");
  EXPECT_TRUE(ex->exec->provide_cluster_info);

  auto anon = LoadKubeconfig({path}, "anonymous");
  ASSERT_TRUE(anon);
  EXPECT_TRUE(anon->tls.cert_pem.empty() && anon->bearer_token.empty() && !anon->exec);
}

TEST(Kubeconfig, Errors) {
  TempDir dir;
  std::string path = dir.Write("config", Kubeconfig());
  struct Case {
    std::string context, want;
  } cases[] = {
      {"absent", "context was not found for specified context: absent"},
      {"broken", "cluster \"gone\" of context \"broken\" was not found"},
      {"minikube", "reading client certificate"},  // certs/client.pem missing
  };
  for (const auto& c : cases) {
    auto cfg = LoadKubeconfig({path}, c.context);
    ASSERT_FALSE(cfg) << c.context;
    EXPECT_NE(cfg.error().Text().find(c.want), std::string::npos) << cfg.error().Text();
  }
  auto missing = LoadKubeconfig({dir.path() + "/nope"}, "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrFileNotFound));
}

TEST(Kubeconfig, BadDocumentsFailWithoutThrowing) {
  const char* docs[] = {
      "clusters: {a: 1}",
      "clusters:\n- name: x\n  cluster: [1, 2]\n",
      "users:\n- name: u\n  user:\n    client-key-data: '***'\n",
      "users:\n- name: u\n  user:\n    exec: {apiVersion: client.authentication.k8s.io/v2, command: x}\n",
      "users:\n- name: u\n  user:\n    exec: {apiVersion: client.authentication.k8s.io/v1}\n",
      "clusters:\n- name: x\n  cluster:\n    insecure-skip-tls-verify: maybe\n",
      "[unclosed",
      "- just\n- a list\n",
  };
  for (const char* d : docs) EXPECT_FALSE(ParseKubeconfig(d, "/")) << d;
  auto empty = ParseKubeconfig("", "/");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->contexts.empty());
}

TEST(Kubeconfig, MergedFilesFirstDefinitionWins) {
  TempDir dir;
  std::string a = dir.Write("a", R"(current-context: one
clusters:
- {name: c, cluster: {server: "https://first"}}
contexts:
- {name: one, context: {cluster: c}}
)");
  std::string b = dir.Write("b", R"(current-context: two
clusters:
- {name: c, cluster: {server: "https://second"}}
- {name: d, cluster: {server: "https://only-second"}}
contexts:
- {name: two, context: {cluster: d}}
)");
  auto cfg = LoadKubeconfig({dir.path() + "/missing", a, b}, "");
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->host, "https://first");
  cfg = LoadKubeconfig({a, b}, "two");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->host, "https://only-second");
}

TEST(Kubeconfig, DefaultPathsHonourKUBECONFIG) {
  setenv("KUBECONFIG", "/x/one:/x/two", 1);
  auto p = DefaultKubeconfigPaths();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<std::string>{"/x/one", "/x/two"}));
  unsetenv("KUBECONFIG");
  setenv("HOME", "/home/someone", 1);
  p = DefaultKubeconfigPaths();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<std::string>{"/home/someone/.kube/config"}));
}

TEST(Base64, RoundTripAndRejects) {
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    auto d = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, s);
  }
  EXPECT_EQ(*Base64Decode("YW Jj\nZA=="), "abcd");
  EXPECT_FALSE(Base64Decode("a*b"));
  EXPECT_FALSE(Base64Decode("YQ==YQ"));
}

}  // namespace
}  // namespace vx::kube
