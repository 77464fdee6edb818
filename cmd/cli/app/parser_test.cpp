// The parser built with only the commands the arguments select must read
// every command line exactly as the whole tree does.
#include "cmd/cli/app/parser.h"

#include <gtest/gtest.h>

namespace vx::cli {
namespace {

std::string Describe(const ParseOutcome& o) {
  std::string s = "kind=" + std::to_string(static_cast<int>(o.kind)) + " help_path=" + o.help_path +
                  " topic_error=" + o.help_topic_error + " error=" + o.error + " unknown=" + o.unknown_flag +
                  " missing=" + o.missing_flag + " close=" + o.flag_suggestion;
  for (const auto& x : o.suggestions) s += " suggest:" + x;
  for (const auto& pc : o.chain) {
    s += "\n  [" + pc.spec->path + "]";
    for (const auto& [name, v] : pc.flags) {
      s += " " + name + (v.set ? "=" : "~");
      for (const auto& x : v.values) s += x + ",";
    }
    for (const auto& a : pc.args) s += " arg:" + a;
  }
  return s;
}

ParseOutcome ParseWith(const std::vector<CommandSpec>& table, std::vector<std::string> args, TreeBuild build) {
  args.insert(args.begin(), "vx");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return Parse(table, "0.11.0", static_cast<int>(argv.size()), argv.data(), build);
}

TEST(Parser, SelectedCommandsReadEveryLineAsTheWholeTree) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"--version"},
      {"-v"},
      {"--help"},
      {"-h"},
      {"help"},
      {"h", "kube"},
      {"org", "lst"},
      {"worker", "list", "extra"},
      {"worker", "list", "--outptu", "json"},
      {"kube", "ctx", "a", "b"},
      {"help", "worker", "up"},
      {"help", "nosuch"},
      {"help", "oss", "tg", "ls"},
      {"worker", "help", "up"},
      {"worker", "up", "-h"},
      {"worker", "up", "--worker-token", "t", "--postgres", "a=host=x", "--postgres", "b=y"},
      {"worker", "up", "--postgres=a=b", "--k8s-runtime", "development", "--verbose"},
      {"--verbose", "worker", "up"},
      {"--runtime", "local", "worker", "up"},
      {"--runtime", "worker", "worker", "up"},
      {"--api-url", "--x", "worker", "up"},
      {"worker", "up", "--bogus"},
      {"worker", "bogus"},
      {"worker"},
      {"nosuch"},
      {"kub"},
      {"kube", "credential"},
      {"kube", "credentials"},
      {"kube", "config"},
      {"kube", "config", "update"},
      {"kube", "update-kubeconfig"},
      {"kube", "credentials", "extra", "worker"},
      {"kube", "worker", "up"},
      {"settings", "list"},
      {"organization", "set", "acme"},
      {"org"},
      {"oss", "handler", "validate", "--id", "x", "--aws-region", "r"},
      {"oss", "rules", "list"},
      {"pg", "--", "worker"},
      {"login", "--verbose=false"},
      {"login", "--verbose=maybe"},
      {"aws-idc", "access", "--help"},
  };
  for (bool dev : {false, true}) {
    const auto table = CommandTable(dev);
    for (const auto& line : lines) {
      std::string text;
      for (const auto& a : line) text += " " + a;
      EXPECT_EQ(Describe(ParseWith(table, line, TreeBuild::SelectedCommands)),
                Describe(ParseWith(table, line, TreeBuild::EveryCommand)))
          << "vx" << text << (dev ? " (dev)" : "");
    }
  }
}

}  // namespace
}  // namespace vx::cli
