#include "cmd/cli/command/completion/model.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vx::cmd::completion {
namespace {

const Node* Find(const std::vector<Node>& nodes, const std::string& path) {
  for (const auto& n : nodes)
    if (n.path == path) return &n;
  return nullptr;
}

const Flag* FindFlag(const Node& n, const std::string& name) {
  for (const auto& f : n.flags)
    if (std::find(f.names.begin(), f.names.end(), name) != f.names.end()) return &f;
  return nullptr;
}

std::vector<std::string> Names(const Node& n) {
  std::vector<std::string> out;
  for (const auto& c : n.commands) out.push_back(c.name);
  return out;
}

TEST(CompletionModel, HiddenAndDevOnlyCommandsAreLeftOutOfTheRelease) {
  const auto release = BuildNodes(cli::CommandTable(false));
  EXPECT_EQ(Find(release, "aws-idc remove"), nullptr);
  EXPECT_EQ(Names(*Find(release, "aws-idc")), (std::vector<std::string>{"register", "update-role", "access"}));
  EXPECT_EQ(Find(release, "cert"), nullptr);

  const auto dev = BuildNodes(cli::CommandTable(true));
  EXPECT_NE(Find(dev, "cert issue"), nullptr);
  // Hidden in the development build too, with what is below it.
  EXPECT_EQ(Find(dev, "service-account"), nullptr);
  EXPECT_EQ(Find(dev, "service-account create"), nullptr);
}

TEST(CompletionModel, AliasesLeadToTheirCommandButAreNotListed) {
  const auto nodes = BuildNodes(cli::CommandTable(false));
  const Node& root = *Find(nodes, "");
  auto names = Names(root);
  EXPECT_NE(std::find(names.begin(), names.end(), "organization"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "org"), names.end());
  bool viaAlias = std::any_of(root.routes.begin(), root.routes.end(),
                              [](const Route& r) { return r.word == "org" && r.path == "organization"; });
  EXPECT_TRUE(viaAlias);
}

TEST(CompletionModel, FlagsIncludeAncestorsAndTheNearestDeclarationWins) {
  const auto nodes = BuildNodes(cli::CommandTable(false));
  const Node& up = *Find(nodes, "worker up");
  ASSERT_NE(FindFlag(up, "--k8s-runtime"), nullptr);
  EXPECT_EQ(FindFlag(up, "--k8s-runtime")->values, (std::vector<std::string>{"development", "cluster"}));
  ASSERT_NE(FindFlag(up, "--runtime"), nullptr);
  EXPECT_EQ(FindFlag(up, "--runtime")->values, (std::vector<std::string>{"local", "kubernetes"}));
  EXPECT_TRUE(FindFlag(up, "--worker-token")->takes_value);
  EXPECT_FALSE(FindFlag(up, "--verbose")->takes_value);
  EXPECT_NE(FindFlag(up, "--help"), nullptr);
  EXPECT_EQ(FindFlag(up, "--version"), nullptr);

  // `oss handler register` declares its own --runtime (a Lambda runtime).
  const Node& reg = *Find(nodes, "oss handler register");
  EXPECT_TRUE(FindFlag(reg, "--runtime")->values.empty());
  EXPECT_EQ(
      std::count_if(reg.flags.begin(), reg.flags.end(), [](const Flag& f) { return f.names.front() == "--runtime"; }),
      1);

  const Node& set = *Find(nodes, "organization set");
  EXPECT_EQ(FindFlag(set, "--org"), FindFlag(set, "--organization"));
}

TEST(CompletionModel, FixedPositionalValues) {
  const auto nodes = BuildNodes(cli::CommandTable(false));
  EXPECT_EQ(Find(nodes, "completion")->args, (std::vector<std::string>{"bash", "zsh", "fish"}));
  EXPECT_TRUE(Find(nodes, "kube ctx")->args.empty());  // "[context name]" is no fixed set
}

}  // namespace
}  // namespace vx::cmd::completion
