#include "pkg/kubeconfig/codec.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/base/files.h"
#include "pkg/kubeconfig/kubeconfig.h"

namespace vx::kubeconfig {
namespace {

// Kubeconfig files as kubectl, cloud CLIs, cluster tools and people write
// them, read and written back. testdata/<name> is the file, and
// testdata/<stem>.out.yaml the bytes vx writes for it; reading those again
// gives the same bytes.
TEST(RoundTrip, FilesWrittenByOthers) {
  struct Case {
    const char* file;
    const char* shows;
  };
  const Case cases[] = {
      {"gke-exec-plugin.yaml", "kubectl's own layout; a folded long scalar comes back on one line"},
      {"eks-aws-cli.yaml", "exec plug-in with args and env; provideClusterInfo written although absent"},
      {"aks-kubelogin.yaml", "a block scalar install hint comes back double-quoted with its line breaks"},
      {"kind-client-certificate.yaml", "certificate and key data"},
      {"minikube-extensions.yaml", "cluster and context extensions with text that looks like a date"},
      {"oidc-auth-provider.yaml", "auth-provider config, impersonation keys the model names and kubectl's own"},
      {"exec-every-field.yaml", "every exec key, unknown keys in exec and in an env entry, free-form Config"},
      {"hand-written-with-comments.yaml", "comments, flow style, anchors and aliases kept, document markers, quoting"},
      {"merge-key.yaml",
       "merge keys resolved as kubectl does (at their place, earlier list items winning); anchors kept"},
      {"duplicate-keys.yaml", "a key given twice: the last value wins, null too"},
      {"nulls-and-empties.yaml", "null and empty values, entries without their inner part"},
      {"lenient-scalars.yaml", "numbers and bools in text fields, bool spellings, strings that need quotes"},
      {"json-file.json", "a kubeconfig in JSON"},
  };
  for (const auto& c : cases) {
    const std::string file = std::string("pkg/kubeconfig/testdata/") + c.file;
    const std::string want_file = file.substr(0, file.rfind('.')) + ".out.yaml";
    auto in = ReadFile(file);
    auto want = ReadFile(want_file);
    ASSERT_TRUE(in && want) << c.file;
    auto model = Parse(*in);
    ASSERT_TRUE(model) << c.file << ": " << model.error().Text();
    auto out = Marshal(*model);
    ASSERT_TRUE(out) << c.file;
    EXPECT_EQ(*out, *want) << c.file << " (" << c.shows << ")";
    auto again = Parse(*want);
    ASSERT_TRUE(again) << want_file << ": " << again.error().Text();
    EXPECT_EQ(*Marshal(*again), *want) << want_file;
  }
}

std::string Nested(int levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// An alias names the same node again: ten levels of ten aliases each
// stand for 10^10 nodes in a few hundred bytes.
std::string AliasBomb() {
  std::string yaml = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) yaml += (j ? ", " : "") + prev;
    yaml += "]\n";
  }
  return yaml;
}

// Merge keys through aliases: each level merges the one below twice.
std::string MergeBomb() {
  std::string yaml = "m0: &m0 {k0: a, k1: a, k2: a, k3: a, k4: a, k5: a, k6: a, k7: a}\n";
  for (int i = 1; i < 40; ++i) {
    std::string prev = "*m" + std::to_string(i - 1);
    yaml += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: [" + prev + ", " + prev + "]}\n";
  }
  return yaml;
}

TEST(DecodeYAML, ErrorTexts) {
  struct Case {
    std::string yaml;
    std::string error;  // empty: decodes
  };
  const std::string convert = "unmarshall: convert yaml to json: ";
  const std::string json = "unmarshall json: cannot unmarshal ";
  const Case cases[] = {
      // Values of the wrong type for their field, by field kind and place.
      {"kind: [a]\n", json + "array into field kind of type string"},
      {"current-context: {a: b}\n", json + "object into field current-context of type string"},
      {"hello\n", json + "string into field config of type object"},
      {"- a\n", json + "array into field config of type object"},
      {"preferences: []\n", json + "array into field preferences of type object"},
      {"preferences: {colors: 1}\n", json + "number into field preferences.colors of type bool"},
      {"preferences: {colors: \"true\"}\n", json + "string into field preferences.colors of type bool"},
      {"preferences: {colors: [true]}\n", json + "array into field preferences.colors of type bool"},
      {"clusters: 5\n", json + "number into field clusters of type list"},
      {"clusters: {a: 1}\n", json + "object into field clusters of type list"},
      {"clusters: [5]\n", json + "number into field clusters of type object"},
      {"clusters: [{name: [a]}]\n", json + "array into field clusters.name of type string"},
      {"clusters: [{cluster: [a]}]\n", json + "array into field clusters.cluster of type object"},
      {"clusters: [{cluster: {server: [a]}}]\n", json + "array into field clusters.cluster.server of type string"},
      {"clusters: [{cluster: {insecure-skip-tls-verify: maybe}}]\n",
       json + "string into field clusters.cluster.insecure-skip-tls-verify of type bool"},
      {"contexts: [{context: {namespace: {a: b}}}]\n",
       json + "object into field contexts.context.namespace of type string"},
      {"contexts: [{name: c, context: true}]\n", json + "bool into field contexts.context of type object"},
      {"users: [{user: yes}]\n", json + "bool into field users.user of type object"},
      {"users: [{user: {token: [t]}}]\n", json + "array into field users.user.token of type string"},
      {"users: [{user: {act-as-groups: a}}]\n", json + "string into field users.user.act-as-groups of type list"},
      {"users: [{user: {act-as-groups: [[a]]}}]\n", json + "array into field users.user.act-as-groups of type string"},
      {"users: [{user: {act-as-user-extra: [a]}}]\n",
       json + "array into field users.user.act-as-user-extra of type map"},
      {"users: [{user: {act-as-user-extra: {k: v}}}]\n",
       json + "string into field users.user.act-as-user-extra of type list"},
      {"users: [{user: {auth-provider: [a]}}]\n", json + "array into field users.user.auth-provider of type object"},
      {"users: [{user: {auth-provider: {config: [a]}}}]\n",
       json + "array into field users.user.auth-provider.config of type map"},
      {"users: [{user: {auth-provider: {config: {k: [v]}}}}]\n",
       json + "array into field users.user.auth-provider.config of type string"},
      {"users: [{user: {exec: 1}}]\n", json + "number into field users.user.exec of type object"},
      {"users: [{user: {exec: {args: {a: b}}}}]\n", json + "object into field users.user.exec.args of type list"},
      {"users: [{user: {exec: {args: [[a]]}}}]\n", json + "array into field users.user.exec.args of type string"},
      {"users: [{user: {exec: {env: [a]}}}]\n", json + "string into field users.user.exec.env of type object"},
      {"users: [{user: {exec: {env: [{name: [x]}]}}}]\n",
       json + "array into field users.user.exec.env.name of type string"},
      {"users: [{user: {exec: {provideClusterInfo: \"yes\"}}}]\n",
       json + "string into field users.user.exec.provideClusterInfo of type bool"},
      {"users: [{user: {exec: {StdinUnavailable: 1}}}]\n",
       json + "number into field users.user.exec.StdinUnavailable of type bool"},
      // The first value of the wrong type is the one reported.
      {"kind: [a]\napiVersion: {b: c}\n", json + "array into field kind of type string"},
      // Text that is not YAML the model can hold, also after a wrong type.
      {"clusters: [\n", convert + "yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
      {"? [a, b]\n: c\n", convert + "mapping key is not a scalar"},
      {"kind: [a]\nx: {? {k: v} : 1}\n", convert + "mapping key is not a scalar"},
      {"users: [{user: {act-as-user-extra: {? [k] : [v]}}}]\n", convert + "mapping key is not a scalar"},
      // Nesting: 200 levels below the document are read, 201 are not, in
      // unknown keys and in free-form fields alike.
      {"x: " + Nested(199, "a") + "\n", ""},
      {"x: " + Nested(200, "a") + "\n", convert + "document nested too deeply"},
      {"users: [{user: {exec: {Config: " + Nested(195, "a") + "}}}]\n", ""},
      {"users: [{user: {exec: {Config: " + Nested(196, "a") + "}}}]\n", convert + "document nested too deeply"},
      {"clusters: [{cluster: {extensions: " + Nested(196, "a") + "}}]\n", ""},
      {"clusters: [{cluster: {extensions: " + Nested(197, "a") + "}}]\n", convert + "document nested too deeply"},
      {AliasBomb(), convert + "document too large"},
      {MergeBomb(), convert + "document too large"},
      // A merge key names a mapping or a list of them; a quoted one is a key.
      {"contexts: [{context: {<<: a}}]\n", convert + "map merge requires map or sequence of maps as the value"},
      {"contexts: [{context: {<<: [{a: b}, c]}}]\n",
       convert + "map merge requires map or sequence of maps as the value"},
      {"contexts: [{context: {\"<<\": a}}]\n", ""},
  };
  for (const auto& c : cases) {
    Config model = NewConfig();
    auto s = DecodeYAML(c.yaml, model);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.yaml.substr(0, 80) << ": " << s.error().Text();
    } else {
      ASSERT_FALSE(s) << c.yaml.substr(0, 80);
      EXPECT_EQ(s.error().Text(), c.error) << c.yaml.substr(0, 80);
    }
  }
}

// Decoding fills what the text names into the model it is given: null
// leaves a field as it was, a list replaces the one there, a record keeps
// the fields the text does not name.
TEST(DecodeYAML, FillsTheModelItIsGiven) {
  Config c = NewConfig();
  c.Kind = "Mine";
  c.Preferences.Colors = true;
  c.Clusters.emplace_back().Name = "kept";
  ASSERT_TRUE(DecodeYAML("kind: null\nclusters: null\npreferences: {extensions: [a]}\nx-new: 1\n", c));
  EXPECT_EQ(c.Kind, "Mine");
  EXPECT_TRUE(c.Preferences.Colors);
  EXPECT_TRUE(c.Preferences.Extensions);
  ASSERT_EQ(c.Clusters.size(), 1u);
  EXPECT_EQ(c.Clusters[0].Name, "kept");
  EXPECT_NE(c.extra.Find("x-new"), nullptr);
  ASSERT_TRUE(DecodeYAML("clusters: [{name: new}]\npreferences: {extensions: null}\n", c));
  ASSERT_EQ(c.Clusters.size(), 1u);
  EXPECT_EQ(c.Clusters[0].Name, "new");
  EXPECT_FALSE(c.Preferences.Extensions);
  EXPECT_TRUE(c.Preferences.Colors);
}

// Anchors and aliases of the file are written back where what they stand
// for is unchanged; a value vx changed is written out in full.
TEST(RoundTrip, AnchorsStayWhileTheirValuesDo) {
  const std::string yaml =
      "clusters:\n- name: c\n  cluster: {server: &srv https://c}\n"
      "- name: d\n  cluster: {server: *srv}\n"
      "users:\n- name: u\n  user: &user {token: t}\n- name: v\n  user: *user\n"
      "contexts:\n- name: a\n  context: &ctx {cluster: c, user: u}\n- name: b\n  context: *ctx\n";
  auto model = Parse(yaml);
  ASSERT_TRUE(model) << model.error().Text();
  auto out = Marshal(*model);
  ASSERT_TRUE(out);
  for (const char* kept :
       {"server: &srv https://c", "server: *srv", "user: &user", "user: *user", "context: &ctx", "context: *ctx"})
    EXPECT_NE(out->find(kept), std::string::npos) << kept << " in\n" << *out;

  model->Contexts[1].Context.Namespace = "changed";                     // b no longer equals a
  model->Users.push_back({.Name = "w", .User = model->Users[0].User});  // a new entry: no place of its own
  out = Marshal(*model);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("context: &ctx"), std::string::npos) << *out;
  EXPECT_EQ(out->find("context: *ctx"), std::string::npos) << *out;
  EXPECT_NE(out->find("namespace: changed"), std::string::npos) << *out;
  EXPECT_NE(out->find("user: *user"), std::string::npos) << *out;
  auto back = Parse(*out);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*Marshal(*back), *out);
  EXPECT_EQ(back->Contexts[0].Context.Cluster, "c");
  EXPECT_EQ(back->Users[1].User.Token, "t");
}

}  // namespace
}  // namespace vx::kubeconfig
