#include "pkg/kubeconfig/location.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "lib/base/files.h"
#include "lib/base/test_temp_dir.h"
#include "pkg/kubeconfig/kubeconfig.h"

namespace vx::kubeconfig {
namespace {

using vx::testing::TempDir;

class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvOverride() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string OneContext(const std::string& name, const std::string& current = "") {
  return "current-context: \"" + current + "\"\n" + "clusters:\n- name: c-" + name +
         "\n  cluster:\n    server: https://" + name + "\nusers:\n- name: u-" + name +
         "\n  user:\n    token: t\ncontexts:\n- name: " + name + "\n  context:\n    cluster: c-" + name +
         "\n    user: u-" + name + "\n";
}

// As kubectl picks them: --kubeconfig alone; else $KUBECONFIG, written to
// its first existing file or its last; else ~/.kube/config.
TEST(Locate, ChoosesAsKubectlDoes) {
  TempDir dir;
  const std::string d = dir.path();
  const std::string a = d + "/a", b = d + "/b", c = d + "/c";
  dir.Write("b", OneContext("b"));
  dir.Write("c", OneContext("c"));
  struct Case {
    const char* name;
    std::string flag;
    std::optional<std::string> env;
    std::vector<std::string> read;
    std::string write;
  };
  const Case cases[] = {
      {"neither: the home file", "", std::nullopt, {d + "/home/.kube/config"}, d + "/home/.kube/config"},
      {"empty variable counts as unset", "", "", {d + "/home/.kube/config"}, d + "/home/.kube/config"},
      {"one listed file, even missing", "", a, {a}, a},
      {"first existing of the list", "", a + ":" + b + ":" + c, {a, b, c}, b},
      {"none exists: the last", "", a + ":" + d + "/x", {a, d + "/x"}, d + "/x"},
      {"empty items and repeats dropped", "", ":" + c + "::" + b + ":" + c, {c, b}, c},
      {"the flag wins over the variable", a, b + ":" + c, {a}, a},
  };
  EnvOverride home("HOME", d + "/home");
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EnvOverride env("KUBECONFIG", tc.env);
    auto files = Locate(tc.flag);
    ASSERT_TRUE(files) << files.error().Text();
    EXPECT_EQ(files->read, tc.read);
    EXPECT_EQ(files->write, tc.write);
  }
}

TEST(LoadMerged, FirstFileWinsAndMissingOrEmptyFilesAreSkipped) {
  TempDir dir;
  const std::string a = dir.Write("a", OneContext("shared", "") + "");
  const std::string b = dir.Write("b", OneContext("shared", "from-b"));
  const std::string c = dir.Write("c", OneContext("only-c", "from-c"));
  const std::string empty = dir.Write("empty", "");
  Files files{{dir.path() + "/missing", empty, a, b, c}, a};
  auto merged = LoadMerged(files);
  ASSERT_TRUE(merged) << merged.error().Text();
  ASSERT_EQ(merged->Contexts.size(), 2u);
  EXPECT_EQ(merged->Contexts[0].Name, "only-c");
  EXPECT_EQ(merged->Contexts[1].Name, "shared");
  EXPECT_EQ(merged->Contexts[1].Context.Cluster, "c-shared");
  ASSERT_EQ(merged->Clusters.size(), 2u);
  EXPECT_EQ(merged->Clusters[1].Cluster.Server, "https://shared");  // a's, not b's
  EXPECT_EQ(merged->CurrentContext, "from-b");                      // the first one set

  // A file of a list may hold only some kinds of entries, as for kubectl;
  // what the files give together must hold every kind.
  const std::string contexts_only =
      dir.Write("contexts-only", "contexts:\n- name: x\n  context:\n    cluster: c\n    user: u\n");
  const std::string clusters_only = dir.Write("clusters-only", "clusters:\n- name: c\n  cluster:\n    server: s\n");
  auto together = LoadMerged(Files{{a, contexts_only}, a});
  ASSERT_TRUE(together) << together.error().Text();
  EXPECT_EQ(together->Contexts.size(), 2u);
  auto bad = LoadMerged(Files{{clusters_only, contexts_only}, clusters_only});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "load kubeconfig: config " + Quote(clusters_only + ":" + contexts_only) + " invalid: no users defined");
  // A file that is broken otherwise is an error, not skipped.
  const std::string broken = dir.Write("broken", "clusters: 5\n");
  EXPECT_FALSE(LoadMerged(Files{{a, broken}, a}));

  // Nothing anywhere: the write file's own "does not exist".
  auto none = LoadMerged(Files{{dir.path() + "/x", dir.path() + "/y"}, dir.path() + "/y"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsMissingOrEmpty(none.error()));
  EXPECT_NE(none.error().Text().find(Quote(dir.path() + "/y") + " does not exist"), std::string::npos)
      << none.error().Text();
}

}  // namespace
}  // namespace vx::kubeconfig
