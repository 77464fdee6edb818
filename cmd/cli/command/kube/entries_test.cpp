#include "cmd/cli/command/kube/entries.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/cli/command/kube/exec_credential.h"
#include "pkg/kubeconfig/kubeconfig.h"

namespace vx::cmd::kube {
namespace {

using kubeconfig::Config;

EntryOptions Opts() { return EntryOptions{.server_address = "k8s.example:8443", .ca_data = "Q0E="}; }

template <class T>
std::vector<std::string> Names(const std::vector<T>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.Name);
  return out;
}

Config UserFile() {
  Config c = kubeconfig::NewConfig();
  const char* yaml =
      "current-context: mine\n"
      "clusters:\n- name: mine\n  cluster:\n    server: https://mine\n"
      "- name: vx\n  cluster:\n    server: https://not-ours-no-colon\n"
      "users:\n- name: me\n  user:\n    token: t\n"
      "contexts:\n- name: mine\n  context:\n    cluster: mine\n    user: me\n";
  EXPECT_TRUE(kubeconfig::Unmarshal(yaml, c));
  return c;
}

TEST(Entries, OneSetPerClusterAfterRepeatedUpdates) {
  Config c = UserFile();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(ReplaceOwnedEntries(c, {"prod", "dev"}, Opts()));
  EXPECT_EQ(Names(c.Clusters), (std::vector<std::string>{"mine", "vx", "vx:prod", "vx:dev"}));
  EXPECT_EQ(Names(c.Users), (std::vector<std::string>{"me", "vx:prod:velmora-readonly", "vx:prod:velmora-admin",
                                                      "vx:dev:velmora-readonly", "vx:dev:velmora-admin"}));
  EXPECT_EQ(Names(c.Contexts),
            (std::vector<std::string>{"mine", "vx:prod:ReadOnly", "vx:prod:Admin", "vx:dev:ReadOnly", "vx:dev:Admin"}));
  EXPECT_EQ(c.CurrentContext, "mine");

  const auto* prod = kubeconfig::GetCluster(c, "vx:prod");
  ASSERT_NE(prod, nullptr);
  EXPECT_EQ(prod->Cluster.Server, "https://prod.k8s.example:8443");
  EXPECT_EQ(prod->Cluster.CertificateAuthorityData, "Q0E=");
  const auto& admin = c.Users[2].User;
  EXPECT_EQ(admin.As, "velmora-admin");
  ASSERT_TRUE(admin.Exec);
  EXPECT_EQ(admin.Exec->Command, "vx");
  EXPECT_EQ(admin.Exec->Args, (std::vector<std::string>{"kube", "credentials"}));
  EXPECT_EQ(admin.Exec->APIVersion, "client.authentication.k8s.io/v1");
  EXPECT_EQ(admin.Exec->InteractiveMode, "IfAvailable");
  EXPECT_TRUE(admin.Exec->Env.empty());
  EXPECT_FALSE(admin.Exec->ProvideClusterInfo);
  EXPECT_EQ(c.Contexts[2].Context.Cluster, "vx:prod");
  EXPECT_EQ(c.Contexts[2].Context.User, "vx:prod:velmora-admin");
}

TEST(Entries, VanishedClusterLosesItsEntries) {
  Config c = UserFile();
  ASSERT_TRUE(ReplaceOwnedEntries(c, {"prod", "dev"}, Opts()));
  ASSERT_TRUE(ReplaceOwnedEntries(c, {"dev"}, Opts()));
  EXPECT_EQ(Names(c.Clusters), (std::vector<std::string>{"mine", "vx", "vx:dev"}));
  EXPECT_EQ(Names(c.Users), (std::vector<std::string>{"me", "vx:dev:velmora-readonly", "vx:dev:velmora-admin"}));
  EXPECT_FALSE(kubeconfig::ContextExists(c, "vx:prod:Admin"));
}

// The exec entries carry what the plug-in needs beyond the defaults: the
// endpoints this vx ran against, the install hint, and the cache flags with
// the cluster and role the certificate is kept for.
TEST(Entries, ExecEntryCarriesEnvHintAndCacheFlags) {
  Config c = UserFile();
  EntryOptions opts = Opts();
  kubeconfig::ExecEnvVar api;
  api.Name = "VX_API_URL";
  api.Value = "https://api.staging.example";
  opts.env = {api};
  opts.install_hint = "install vx";
  ASSERT_TRUE(ReplaceOwnedEntries(c, {"prod"}, opts));
  const auto& plain = c.Users[1].User.Exec;
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Args, (std::vector<std::string>{"kube", "credentials"}));
  ASSERT_EQ(plain->Env.size(), 1u);
  EXPECT_EQ(plain->Env[0].Name, "VX_API_URL");
  EXPECT_EQ(plain->Env[0].Value, "https://api.staging.example");
  EXPECT_EQ(plain->InstallHint, "install vx");

  opts.cache_credentials = true;
  ASSERT_TRUE(ReplaceOwnedEntries(c, {"prod"}, opts));
  EXPECT_EQ(Names(c.Users), (std::vector<std::string>{"me", "vx:prod:velmora-readonly", "vx:prod:velmora-admin"}));
  EXPECT_EQ(c.Users[1].User.Exec->Args, (std::vector<std::string>{"kube", "credentials", "--cache", "--cluster", "prod",
                                                                  "--role", "velmora-readonly"}));
  EXPECT_EQ(c.Users[2].User.Exec->Args, (std::vector<std::string>{"kube", "credentials", "--cache", "--cluster", "prod",
                                                                  "--role", "velmora-admin"}));
}

TEST(Entries, ContextChangesOfAnUpdate) {
  Config before = UserFile();
  ASSERT_TRUE(ReplaceOwnedEntries(before, {"prod", "old"}, Opts()));
  Config after = before;
  ASSERT_TRUE(ReplaceOwnedEntries(after, {"prod", "new"}, Opts()));
  auto ch = OwnedContextChanges(before, after);
  EXPECT_EQ(ch.added, (std::vector<std::string>{"vx:new:ReadOnly", "vx:new:Admin"}));
  EXPECT_EQ(ch.refreshed, (std::vector<std::string>{"vx:prod:ReadOnly", "vx:prod:Admin"}));
  EXPECT_EQ(ch.removed, (std::vector<std::string>{"vx:old:ReadOnly", "vx:old:Admin"}));
}

TEST(ExecCredential, OneLineWithKeysInOrder) {
  std::string doc = ExecCredentialJSON("-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n", "KEY\n");
  EXPECT_EQ(doc.find('\n'), std::string::npos);
  EXPECT_EQ(doc, R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":)"
                 R"({"clientCertificateData":"-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n",)"
                 R"("clientKeyData":"KEY\n"}})");
  EXPECT_EQ(nlohmann::json::parse(doc)["status"]["clientKeyData"], "KEY\n");
}

TEST(ExecCredential, ExpiryIsRFC3339InUTCAfterTheKey) {
  using namespace std::chrono;
  // 2026-03-01T00:00:59Z and the end of a leap day.
  const auto t = sys_days{year{2026} / March / 1} + seconds(59) + milliseconds(900);
  auto doc = nlohmann::ordered_json::parse(ExecCredentialJSON("C", "K", t));
  EXPECT_EQ(doc["status"]["expirationTimestamp"], "2026-03-01T00:00:59Z");
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc["status"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"clientCertificateData", "clientKeyData", "expirationTimestamp"}));
  const auto leap = sys_days{year{2028} / February / 29} + hours(23) + minutes(59) + seconds(58);
  EXPECT_EQ(nlohmann::json::parse(ExecCredentialJSON("C", "K", leap))["status"]["expirationTimestamp"],
            "2028-02-29T23:59:58Z");
}

// What a refresh keeps of the entries already there, and what the run's
// flags replace.
TEST(OptionsFor, ExistingEntriesKeepTheirChoicesUnlessGiven) {
  Config existing = kubeconfig::NewConfig();
  EntryOptions earlier = Opts();
  earlier.server_address = "relay.example:9443";
  earlier.cache_credentials = true;
  earlier.env = {{.Name = "VX_API_URL", .Value = "https://api.example"}};
  ASSERT_TRUE(AddClusterEntries(existing, "prod", earlier));
  existing.Clusters[0].Cluster.Server = "https://prod.edited-by-hand:1";

  struct Case {
    const char* name;
    std::string slug;
    GivenOptions given;
    std::string server;
    bool cache;
    bool env_kept;
  };
  const Case cases[] = {
      {"nothing given: the entry's own", "prod", {}, "https://prod.edited-by-hand:1", true, true},
      {"a new cluster takes the others' choices", "dev", {}, "https://dev.edited-by-hand:1", true, true},
      {"flags given: this run's", "prod", {true, true, true}, "https://prod.k8s.example:8443", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config out = kubeconfig::NewConfig();
    ASSERT_TRUE(AddClusterEntries(out, c.slug, OptionsFor(c.slug, Opts(), c.given, existing)));
    EXPECT_EQ(out.Clusters[0].Cluster.Server, c.server);
    const auto& exec = *out.Users[0].User.Exec;
    EXPECT_EQ(std::find(exec.Args.begin(), exec.Args.end(), "--cache") != exec.Args.end(), c.cache);
    EXPECT_EQ(exec.Env == earlier.env, c.env_kept);
  }
}

}  // namespace
}  // namespace vx::cmd::kube
