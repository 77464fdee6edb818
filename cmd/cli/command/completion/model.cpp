#include "cmd/cli/command/completion/model.h"

#include <map>
#include <set>

namespace vx::cmd::completion {
namespace {

std::string OneLine(const cli::CommandSpec& c) {
  std::string s = c.usage.empty() ? c.description : c.usage;
  return s.substr(0, s.find('\n'));
}

Flag FromSpec(const cli::FlagSpec& f) {
  Flag out;
  out.names.push_back("--" + f.name);
  for (const auto& a : f.aliases) out.names.push_back((a.size() == 1 ? "-" : "--") + a);
  out.takes_value = f.kind != cli::FlagKind::Switch;
  out.path = f.kind == cli::FlagKind::Path;
  out.values = f.values;
  out.dynamic = f.dynamic;
  out.usage = f.usage;
  return out;
}

Flag Builtin(std::vector<std::string> names, std::string usage) {
  Flag f;
  f.names = std::move(names);
  f.usage = std::move(usage);
  return f;
}

// "bash|zsh|fish" names a fixed set; "[context name]" does not.
std::vector<std::string> FixedArgs(const std::string& usage) {
  if (usage.find('|') == std::string::npos) return {};
  std::vector<std::string> out;
  std::string cur;
  for (char ch : usage) {
    if (ch == '|') {
      out.push_back(cur);
      cur.clear();
    } else if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-') {
      cur += ch;
    } else {
      return {};
    }
  }
  out.push_back(cur);
  return out;
}

}  // namespace

std::vector<Node> BuildNodes(const std::vector<cli::CommandSpec>& table) {
  std::map<std::string, const cli::CommandSpec*> byPath;
  std::set<std::string> hidden;
  for (const auto& c : table) {
    byPath[c.path] = &c;
    if (c.hidden || (!c.path.empty() && hidden.count(cli::ParentPath(c.path)))) hidden.insert(c.path);
  }

  std::vector<Node> nodes;
  for (const auto& c : table) {
    if (hidden.count(c.path)) continue;
    Node n;
    n.path = c.path;
    for (const auto& sub : table) {
      if (sub.path.empty() || hidden.count(sub.path) || cli::ParentPath(sub.path) != c.path) continue;
      n.commands.push_back({cli::CommandName(sub.path), OneLine(sub)});
      n.routes.push_back({cli::CommandName(sub.path), sub.path});
      for (const auto& a : sub.aliases) n.routes.push_back({a, sub.path});
    }
    // Flags are readable on the command and every ancestor; the nearest
    // declaration of a name is the one that counts.
    std::set<std::string> seen;
    for (std::string p = c.path;; p = cli::ParentPath(p)) {
      for (const auto& f : byPath.at(p)->flags)
        if (seen.insert(f.name).second) n.flags.push_back(FromSpec(f));
      if (p.empty()) break;
    }
    n.flags.push_back(Builtin({"--help", "-h"}, "show help"));
    if (c.path.empty()) n.flags.push_back(Builtin({"--version", "-v"}, "print the version"));
    n.args = FixedArgs(c.args_usage);
    n.args_dynamic = c.args_dynamic;
    nodes.push_back(std::move(n));
  }
  return nodes;
}

}  // namespace vx::cmd::completion
