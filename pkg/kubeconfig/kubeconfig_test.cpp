#include "pkg/kubeconfig/kubeconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/base/files.h"
#include "lib/base/test_temp_dir.h"
#include "lib/base/test_unprivileged.h"

namespace vx::kubeconfig {
namespace {

namespace fs = std::filesystem;

using vx::testing::TempDir;

ClusterConfig MakeCluster(const std::string& name, const std::string& server) {
  ClusterConfig c;
  c.Name = name;
  c.Cluster.Server = server;
  return c;
}

ContextConfig MakeContext(const std::string& name, const std::string& cluster, const std::string& user) {
  ContextConfig c;
  c.Name = name;
  c.Context.Cluster = cluster;
  c.Context.User = user;
  return c;
}

constexpr const char* kMinimal =
    "clusters:\n- name: c\n  cluster:\n    server: https://c\n"
    "users:\n- name: u\n  user:\n    token: t\n"
    "contexts:\n- name: x\n  context:\n    cluster: c\n    user: u\n";

TEST(Load, Messages) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* content;
    const char* cause;  // after "load kubeconfig: config "<path>" invalid: "
  };
  const Case cases[] = {
      {"empty", "", "config is empty"},
      {"kind-and-version-only", "kind: Config\napiVersion: v1\n", "config is empty"},
      {"empty-lists", "clusters: []\nusers: []\ncontexts: []\npreferences: {}\n", "config is empty"},
      {"no-contexts", "clusters:\n- name: c\n  cluster:\n    server: s\nusers:\n- name: u\n  user:\n    token: t\n",
       "no contexts defined"},
      {"contexts-only", "contexts:\n- name: x\n  context:\n    cluster: c\n    user: u\n",
       "no users defined + no clusters defined"},
      {"current-context-only", "current-context: x\n", "no contexts defined + no users defined + no clusters defined"},
  };
  for (const auto& c : cases) {
    std::string p = dir.Write(c.name, c.content);
    auto r = Load(p);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), "load kubeconfig: config \"" + p + "\" invalid: " + c.cause) << c.name;
    EXPECT_EQ(IsMissingOrEmpty(r.error()), std::string(c.cause) == "config is empty") << c.name;
  }
}

TEST(Load, EmptyOfModelKeysButHoldingOthersIsNotReplaceable) {
  TempDir dir;
  std::string p = dir.Write("config", "kind: Config\nmy-tool-settings: {a: 1}\n");
  auto r = Load(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "load kubeconfig: config \"" + p + "\" invalid: config is empty");
  EXPECT_FALSE(IsMissingOrEmpty(r.error()));
}

TEST(Load, MissingFileAndDirectory) {
  TempDir dir;
  for (const std::string& p : {dir.path() + "/absent", dir.path()}) {
    auto r = Load(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "load kubeconfig: file \"" + p + "\" does not exist");
    EXPECT_TRUE(IsMissingOrEmpty(r.error()));
  }
}

TEST(Load, UndecodableFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* content;
    const char* cause_prefix;
  };
  const Case cases[] = {
      {"bad-yaml", "clusters: [\n", "unmarshall: convert yaml to json: "},
      {"complex-key", "? [a, b]\n: c\n", "unmarshall: convert yaml to json: "},
      {"clusters-scalar", "clusters: 5\n", "unmarshall json: cannot unmarshal number into field clusters"},
      {"server-list", "clusters:\n- name: c\n  cluster:\n    server: [a]\n",
       "unmarshall json: cannot unmarshal array into field clusters.cluster.server of type string"},
      {"bool-string", "preferences:\n  colors: \"true\"\n",
       "unmarshall json: cannot unmarshal string into field preferences.colors of type bool"},
      {"top-level-scalar", "hello\n", "unmarshall json: cannot unmarshal string into field config"},
  };
  for (const auto& c : cases) {
    std::string p = dir.Write(c.name, c.content);
    auto r = Load(p);
    ASSERT_FALSE(r) << c.name;
    std::string prefix = "load kubeconfig: config \"" + p + "\" invalid: " + c.cause_prefix;
    EXPECT_EQ(r.error().Text().substr(0, prefix.size()), prefix) << c.name << ": " << r.error().Text();
    EXPECT_FALSE(IsMissingOrEmpty(r.error())) << c.name;
  }
}

TEST(Load, QuotesThePathLikeGo) {
  TempDir dir;
  std::string p = dir.path() + "/we\"ird\\name";
  auto r = Load(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "load kubeconfig: file \"" + dir.path() + "/we\\\"ird\\\\name\" does not exist");
}

TEST(Load, ValidatorsRunInOrderAndFail) {
  TempDir dir;
  std::string p = dir.Write("config", kMinimal);
  int calls = 0;
  auto r = Load(p, {[&](const Config&) -> Status {
                      ++calls;
                      return Fail("first");
                    },
                    [&](const Config&) -> Status {
                      ++calls;
                      return Ok();
                    }});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "load kubeconfig: config \"" + p + "\" invalid: first");
  EXPECT_EQ(calls, 1);
}

TEST(Load, JsonFileAndScalarTypesForTextFields) {
  TempDir dir;
  std::string p =
      dir.Write("config.json", R"({"clusters":[{"name":"c","cluster":{"server":"s","insecure-skip-tls-verify":true}}],)"
                               R"("users":[{"name":"u","user":{"token":"t"}}],)"
                               R"("contexts":[{"name":123,"context":{"cluster":"c","user":"u","namespace":0123}}]})");
  auto r = Load(p);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Clusters[0].Cluster.InsecureSkipTLSVerify);
  EXPECT_EQ(r->Contexts[0].Name, "123");
  EXPECT_EQ(r->Contexts[0].Context.Namespace, "0123");
  EXPECT_EQ(r->Kind, "Config");
  EXPECT_EQ(r->APIVersion, "v1");
}

TEST(Load, SortsByNameStably) {
  TempDir dir;
  std::string p = dir.Write("config",
                            "clusters:\n- name: z\n  cluster:\n    server: s1\n- name: a\n  cluster:\n    server: s2\n"
                            "- name: z\n  cluster:\n    server: s3\n- name: B\n  cluster:\n    server: s4\n"
                            "users:\n- name: b\n  user:\n    token: t\n- name: a\n  user:\n    token: t\n"
                            "contexts:\n- name: y\n  context:\n    cluster: c\n    user: u\n"
                            "- name: x\n  context:\n    cluster: c\n    user: u\n");
  auto r = Load(p);
  ASSERT_TRUE(r) << r.error().Text();
  std::vector<std::string> servers;
  for (const auto& c : r->Clusters) servers.push_back(c.Name + "=" + c.Cluster.Server);
  EXPECT_EQ(servers, (std::vector<std::string>{"B=s4", "a=s2", "z=s1", "z=s3"}));
  EXPECT_EQ(r->Users[0].Name, "a");
  EXPECT_EQ(r->Contexts[0].Name, "x");
  auto out = Marshal(*r);
  ASSERT_TRUE(out);
  EXPECT_LT(out->find("- name: a\n  user:"), out->find("- name: b\n  user:"));
}

TEST(Marshal, NewModelAndWritingOrder) {
  Config c = NewConfig();
  ClusterConfig cl = MakeCluster("vx:prod", "https://prod.k8s:8443");
  cl.Cluster.CertificateAuthorityData = "Q0E=";
  UserConfig u;
  u.Name = "vx:prod:velmora-admin";
  u.User.As = "velmora-admin";
  ExecConfig& exec = u.User.Exec.emplace();
  exec.Command = "vx";
  exec.Args = {"kube", "credentials"};
  exec.APIVersion = "client.authentication.k8s.io/v1";
  exec.InteractiveMode = kIfAvailableExecInteractiveMode;
  ContextConfig ctx = MakeContext("vx:prod:Admin", "vx:prod", "vx:prod:velmora-admin");
  ASSERT_TRUE(AddCluster(c, &cl));
  ASSERT_TRUE(AddUser(c, &u));
  ASSERT_TRUE(AddContext(c, &ctx));
  auto out = Marshal(c);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "apiVersion: v1\n"
            "clusters:\n"
            "- cluster:\n"
            "    certificate-authority-data: Q0E=\n"
            "    server: https://prod.k8s:8443\n"
            "  name: vx:prod\n"
            "contexts:\n"
            "- context:\n"
            "    cluster: vx:prod\n"
            "    user: vx:prod:velmora-admin\n"
            "  name: vx:prod:Admin\n"
            "current-context: \"\"\n"
            "kind: Config\n"
            "preferences: {}\n"
            "users:\n"
            "- name: vx:prod:velmora-admin\n"
            "  user:\n"
            "    as: velmora-admin\n"
            "    exec:\n"
            "      apiVersion: client.authentication.k8s.io/v1\n"
            "      args:\n"
            "      - kube\n"
            "      - credentials\n"
            "      command: vx\n"
            "      env: null\n"
            "      interactiveMode: IfAvailable\n"
            "      provideClusterInfo: false\n");
  EXPECT_EQ(*Marshal(NewConfig()),
            "apiVersion: v1\nclusters: null\ncontexts: null\ncurrent-context: \"\"\nkind: Config\n"
            "preferences: {}\nusers: null\n");
}

TEST(Marshal, KeepsUnknownKeysAndQuoting) {
  TempDir dir;
  std::string p = dir.Write("config",
                            "apiVersion: v1\n"
                            "kind: Config\n"
                            "extensions:\n- name: mine\n  extension: {version: \"1.20\", build: 0123, on: yes}\n"
                            "x-top: 'yes'\n"
                            "clusters:\n- name: c\n  x-entry: 1.20\n  cluster:\n    server: https://c\n"
                            "    x-inner: \"0123\"\n    extensions: [a, \"true\"]\n"
                            "users:\n- name: u\n  user:\n    act-as-uid: \"42\"\n    act-as-groups: [g1, \"007\"]\n"
                            "    act-as-user-extra: {scopes: [a, b]}\n    x-impersonate-extra: {k: [v]}\n"
                            "    exec:\n      command: helper\n      env: [{name: A, value: \"1\", x-env: z}]\n"
                            "      Config: {deep: {n: 1}}\n"
                            "contexts:\n- name: x\n  context:\n    cluster: c\n    user: u\n    x-ctx: ~\n"
                            "preferences:\n  x-pref: \"no\"\n");
  auto r = Load(p);
  ASSERT_TRUE(r) << r.error().Text();
  auto out = Marshal(*r);
  ASSERT_TRUE(out);
  for (const char* line :
       {"extensions:\n- extension:\n    build: 0123\n    \"on\": yes\n    version: \"1.20\"\n  name: mine\n",
        "x-top: \"yes\"\n", "  x-entry: 1.20\n", "    x-inner: \"0123\"\n",
        "    extensions:\n    - a\n    - \"true\"\n", "    act-as-uid: \"42\"\n",
        "    act-as-groups:\n    - g1\n    - \"007\"\n", "    act-as-user-extra:\n      scopes:\n",
        "    x-impersonate-extra:\n      k:\n      - v\n",
        "      env:\n      - name: A\n        value: \"1\"\n        x-env: z\n",
        "      Config:\n        deep:\n          \"n\": 1\n", "    x-ctx: null\n",
        "preferences:\n  x-pref: \"no\"\n"}) {
    EXPECT_NE(out->find(line), std::string::npos) << "missing:\n" << line << "\nin:\n" << *out;
  }
  // Reading what was written gives the same model and the same text.
  Config again = NewConfig();
  ASSERT_TRUE(Unmarshal(*out, again));
  EXPECT_EQ(*Marshal(again), *out);
}

TEST(Marshal, LongKeysAndOddBytesReadBack) {
  Config c = NewConfig();
  std::string yaml = "? \"" + std::string(1200, 'x') + "\\x04\"\n: ? " + std::string(1100, 'y') + "\n  : [1, \"2\"]\n";
  ASSERT_TRUE(Unmarshal(yaml, c));
  auto out = Marshal(c);
  ASSERT_TRUE(out);
  Config again = NewConfig();
  ASSERT_TRUE(Unmarshal(*out, again)) << *out;
  EXPECT_EQ(*Marshal(again), *out);
  EXPECT_EQ(again.extra, c.extra);
}

TEST(Add, RejectsAbsentAndEmptyEntries) {
  Config c = NewConfig();
  EXPECT_EQ(AddCluster(c, nullptr).error().Text(), "add cluster: is nil");
  EXPECT_EQ(AddUser(c, nullptr).error().Text(), "add user: is nil");
  EXPECT_EQ(AddContext(c, nullptr).error().Text(), "add context: is nil");
  ClusterConfig cl = MakeCluster("only-name", "");
  UserConfig u;
  u.Name = "only-name";
  ContextConfig ctx = MakeContext("only-name", "", "");
  EXPECT_EQ(AddCluster(c, &cl).error().Text(), "add cluster: is empty");
  EXPECT_EQ(AddUser(c, &u).error().Text(), "add user: is empty");
  EXPECT_EQ(AddContext(c, &ctx).error().Text(), "add context: is empty");
  EXPECT_TRUE(c.Clusters.empty() && c.Users.empty() && c.Contexts.empty());
  // Same-named entries are appended, not replaced.
  cl.Cluster.Server = "s";
  ASSERT_TRUE(AddCluster(c, &cl));
  ASSERT_TRUE(AddCluster(c, &cl));
  EXPECT_EQ(c.Clusters.size(), 2u);
  EXPECT_EQ(GetCluster(c, "only-name"), &c.Clusters[0]);
  EXPECT_EQ(GetCluster(c, "Only-Name"), nullptr);
}

class HomeOverride {
 public:
  explicit HomeOverride(const std::string& home) : old_(Getenv("HOME")) { ::setenv("HOME", home.c_str(), 1); }
  ~HomeOverride() { ::setenv("HOME", old_.c_str(), 1); }

 private:
  std::string old_;
};

mode_t ModeOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(UpdateCurrentContext, ExactNameOnlyAndSaves) {
  TempDir dir;
  HomeOverride home(dir.path());
  Config c = NewConfig();
  c.Contexts.push_back(MakeContext("Prod", "c", "u"));
  auto bad = UpdateCurrentContext(c, "prod");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "context not found: prod");
  EXPECT_FALSE(fs::exists(dir.path() + "/.kube/config"));
  ASSERT_TRUE(UpdateCurrentContext(c, "Prod"));
  auto written = ReadFile(dir.path() + "/.kube/config");
  ASSERT_TRUE(written);
  EXPECT_NE(written->find("current-context: Prod\n"), std::string::npos);
}

TEST(SaveConfig, NewFileModeKeepsExistingModeAndRemovesLock) {
  TempDir dir;
  HomeOverride home(dir.path());
  const std::string p = dir.path() + "/.kube/config";
  ASSERT_TRUE(SaveConfig(NewConfig()));
  EXPECT_EQ(ModeOf(p), 0700u);
  EXPECT_FALSE(fs::exists(p + ".lock"));
  ::chmod(p.c_str(), 0600);
  ASSERT_TRUE(SaveConfig(NewConfig()));
  EXPECT_EQ(ModeOf(p), 0600u);
}

TEST(SaveConfig, WritesThroughSymlink) {
  TempDir dir;
  const std::string real = dir.Write("real-config", "old");
  const std::string link = dir.path() + "/link";
  fs::create_symlink(real, link);
  ASSERT_TRUE(SaveConfigTo(NewConfig(), link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(real)->substr(0, 12), "apiVersion: ");
}

TEST(SaveConfig, HeldLockStopsTheWrite) {
  TempDir dir;
  const std::string p = dir.Write("config", "original");
  dir.Write("config.lock", "");
  auto s = SaveConfigTo(NewConfig(), p);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Text().find("config.lock"), std::string::npos);
  EXPECT_EQ(*ReadFile(p), "original");
  EXPECT_TRUE(fs::exists(p + ".lock"));  // someone else's lock stays
}

// What another program wrote between our first read and our write survives:
// the change is applied to the file as it is once the lock is held.
TEST(ModifyConfig, ReloadsUnderTheLock) {
  TempDir dir;
  const std::string p = dir.Write("config", kMinimal);
  auto before = Load(p);
  ASSERT_TRUE(before);
  // Someone else adds a context meanwhile.
  Config theirs = *before;
  theirs.Contexts.push_back(MakeContext("theirs", "c", "u"));
  ASSERT_TRUE(SaveConfigTo(theirs, p));
  ASSERT_TRUE(ModifyConfig(p, [](Config& c) {
    c.Contexts.push_back(MakeContext("ours", "c", "u"));
    return Ok();
  }));
  auto after = Load(p);
  ASSERT_TRUE(after);
  EXPECT_TRUE(ContextExists(*after, "theirs"));
  EXPECT_TRUE(ContextExists(*after, "ours"));
  EXPECT_FALSE(fs::exists(p + ".lock"));
}

TEST(ModifyConfig, MissingStartsNewBrokenIsLeftAloneFailedChangeWritesNothing) {
  TempDir dir;
  const std::string fresh = dir.path() + "/sub/config";
  ASSERT_TRUE(ModifyConfig(fresh, [](Config& c) {
    c.CurrentContext = "x";
    return Ok();
  }));
  EXPECT_EQ(Parse(*ReadFile(fresh))->CurrentContext, "x");
  EXPECT_EQ(ModeOf(fresh), 0700u);

  const std::string broken = dir.Write("broken", "users: [oops\n");
  auto s = ModifyConfig(broken, [](Config&) { return Ok(); });
  ASSERT_FALSE(s);
  EXPECT_EQ(*ReadFile(broken), "users: [oops\n");

  const std::string p = dir.Write("config", kMinimal);
  auto failed = ModifyConfig(p, [](Config&) -> Status { return Fail("no"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(*ReadFile(p), kMinimal);
}

// A dangling link is written through to the path it names, as kubectl does,
// instead of being replaced by a regular file.
TEST(SaveConfig, DanglingSymlinkIsWrittenThrough) {
  TempDir dir;
  fs::create_directories(dir.path() + "/dotfiles");
  const std::string link = dir.path() + "/config";
  fs::create_symlink("dotfiles/kubeconfig", link);
  ASSERT_TRUE(SaveConfigTo(NewConfig(), link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(dir.path() + "/dotfiles/kubeconfig")->substr(0, 12), "apiVersion: ");
  EXPECT_EQ(ModeOf(dir.path() + "/dotfiles/kubeconfig"), 0700u);
}

// A 0444 kubeconfig is refused as kubectl refuses it ("open <path>:
// permission denied") for anyone who may not write it; root may, keeping
// the mode, as kubectl does.
TEST(SaveConfig, ReadOnlyFileIsNotReplaced) {
  TempDir dir;
  const std::string p = dir.Write("config", kMinimal);
  ::chmod(p.c_str(), 0444);
  ::chmod(dir.path().c_str(), 0777);
  auto attempt = [&]() -> int {
    auto s = ModifyConfig(p, [](Config& c) {
      c.CurrentContext = "x";
      return Ok();
    });
    if (s) return 0;
    return s.error().Text() == "open " + p + ": Permission denied" ? 1 : 2;
  };
  EXPECT_EQ(vx::testing::RunUnprivileged(attempt), 1);
  EXPECT_EQ(*ReadFile(p), kMinimal);
  EXPECT_EQ(ModeOf(p), 0444u);
  EXPECT_FALSE(fs::exists(p + ".lock"));
}

}  // namespace
}  // namespace vx::kubeconfig
