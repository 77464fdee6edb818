#include "cmd/cli/app/help.h"

#include <algorithm>

namespace vx::cli {
namespace {

using Row = std::pair<std::string, std::string>;

size_t Runes(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// "   left   right" rows with the right column aligned.
void Rows(std::string& out, const std::vector<Row>& rows) {
  size_t w = 0;
  for (const auto& r : rows) w = std::max(w, Runes(r.first));
  for (const auto& r : rows) {
    std::string line = "   " + r.first;
    if (!r.second.empty()) line += std::string(w - Runes(r.first) + 2, ' ') + r.second;
    out += line + "\n";
  }
}

std::string FlagLeft(const FlagSpec& f) {
  std::string value = f.kind == FlagKind::Switch ? "" : " value";
  std::string s = "--" + f.name + value;
  for (const auto& a : f.aliases) s += ", " + std::string(a.size() == 1 ? "-" : "--") + a + value;
  return s;
}

std::string FlagRight(const FlagSpec& f) {
  std::string s = f.usage;
  auto add = [&s](const std::string& part) {
    if (!s.empty()) s += ' ';
    s += part;
  };
  if (!f.default_value.empty()) {
    bool quote = f.kind == FlagKind::Text || f.kind == FlagKind::Path;
    add("(default: " + (quote ? "\"" + f.default_value + "\"" : f.default_value) + ")");
  } else if (f.kind == FlagKind::Switch) {
    add("(default: false)");
  }
  if (f.kind == FlagKind::List) add("(accepts multiple inputs)");
  if (f.required) add("(required)");
  if (!f.env.empty()) add("[$" + f.env + "]");
  return s;
}

std::vector<Row> Subcommands(const std::vector<CommandSpec>& table, const std::string& path) {
  std::vector<Row> rows;
  for (const auto& c : table) {
    if (c.path.empty() || c.hidden || ParentPath(c.path) != path) continue;
    std::string names = CommandName(c.path);
    for (const auto& a : c.aliases) names += ", " + a;
    rows.push_back({names, c.usage});
  }
  return rows;
}

std::string Indent(const std::string& text) {
  std::string out = "   ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "   ";
  }
  return out + "\n";
}

}  // namespace

std::string UsageLine(const std::vector<CommandSpec>& table, const std::string& path) {
  if (path.empty()) return "vx [options] [command]";
  const CommandSpec* spec = nullptr;
  for (const auto& c : table)
    if (c.path == path) spec = &c;
  if (!spec) return "vx " + path;
  std::string usage = "vx " + path;
  if (!Subcommands(table, path).empty()) usage += " command";
  usage += " [command options]";
  if (!spec->args_usage.empty()) usage += " " + spec->args_usage;
  return usage;
}

std::string HelpText(const std::vector<CommandSpec>& table, const std::string& path, const std::string& version) {
  const CommandSpec* spec = nullptr;
  for (const auto& c : table)
    if (c.path == path) spec = &c;
  if (!spec) return {};
  std::vector<Row> subs = Subcommands(table, path);
  std::string out;
  if (path.empty()) {
    out += "NAME:\n   vx - " + spec->usage + "\n\n";
    out += "USAGE:\n   vx [options] [command]\n\n";
    out += "VERSION:\n   " + version + "\n\n";
  } else {
    out += "NAME:\n   vx " + path + (spec->usage.empty() ? "" : " - " + spec->usage) + "\n\n";
    out += "USAGE:\n   " + UsageLine(table, path) + "\n\n";
    if (!spec->description.empty()) out += "DESCRIPTION:\n" + Indent(spec->description) + "\n";
  }
  if (!subs.empty()) {
    subs.push_back({"help, h", "Shows a list of commands or help for one command"});
    out += "COMMANDS:\n";
    Rows(out, subs);
    out += "\n";
  }
  std::vector<Row> flags;
  for (const auto& f : spec->flags) flags.push_back({FlagLeft(f), FlagRight(f)});
  flags.push_back({"--help, -h", "show help"});
  if (path.empty()) flags.push_back({"--version, -v", "print the version"});
  out += path.empty() ? "GLOBAL OPTIONS:\n" : "OPTIONS:\n";
  Rows(out, flags);
  if (!spec->examples.empty()) {
    out += "\nEXAMPLES:\n";
    for (const auto& e : spec->examples) out += "   # " + e.what + "\n   " + e.command + "\n\n";
    out.pop_back();
  }
  return out;
}

}  // namespace vx::cli
