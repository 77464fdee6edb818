#include "cmd/cli/man/manpage.h"

#include <map>
#include <set>

namespace vx::cli::man {
namespace {

// One-line summaries for the pages of groups that have no usage text of their own.
// Environment variables read besides those of the flags.
struct EnvVar {
  const char* name;
  const char* text;
};
constexpr EnvVar kEnvironment[] = {
    {"VX_LOG", "Initial log level (debug, info, warn, error); --verbose overrides it."},
    {"NO_COLOR", "When set, log lines carry no colour."},
    {"TERM", "A value of dumb turns colour off."},
    {"VELMORA_CLOUD_CONFIG_FILE", "Path of the configuration file with the current organization."},
    {"VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS",
     "Comma-separated credential stores to try for the sign-in token (for example secret-service, keyctl, pass, file)."},
    {"VELMORA_CLOUD_KEYRING_FILE_DIR", "Directory of the encrypted-file credential store."},
    {"VELMORA_CLOUD_KEYRING_NAME", "Name of the credential-store entries (default velmora-cloud)."},
    {"BROWSER", "The command that opens the sign-in page (else xdg-open)."},
    {"VELMORA_CONFIG_FILE", "Path of the configuration file of the self-hosted tooling (vx oss)."},
    {"KUBECONFIG", "The kubeconfig files that vx kube reads and updates."},
    {"PASSWORD_STORE_DIR", "Directory of the pass credential store."},
    {"AWS_PROFILE, AWS_REGION, AWS_ACCESS_KEY_ID, ...",
     "The standard AWS configuration, read by the aws-idc and oss commands."},
    {"KUBERNETES_SERVICE_HOST, KUBERNETES_SERVICE_PORT",
     "Inside a Kubernetes pod: the API server that vx worker up relays to."},
    {"SSL_CERT_FILE, SSL_CERT_DIR",
     "Certificate authorities trusted for HTTPS, for secure WebSocket relays and for https:// proxies."},
    {"HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy",
     "The HTTP proxy (http:// or https://, Basic credentials in its URL) that HTTPS calls and the worker's "
     "relay connection go through, by libcurl's rules; http_proxy for plain HTTP calls."},
    {"NO_PROXY, no_proxy",
     "Hosts reached without the proxy: comma- or blank-separated names (each with its subdomains), IPv4 "
     "addresses or networks (10.0.0.0/8), or * for all; it applies to the relay connection too."},
};

struct FileEntry {
  const char* path;
  const char* text;
};
constexpr FileEntry kFiles[] = {
    {".env", "In the current directory: variables it defines are set unless the environment already has them."},
    {"~/.velmora-cloud/config", "The current organization (TOML)."},
    {"~/.velmora-cloud/pg/", "Client certificate, key and CA certificate written by vx pg."},
    {"~/.kube/config", "The kubeconfig that vx kube config update writes its entries to."},
    {"~/.velmora/config", "Configuration of the self-hosted tooling (vx oss)."},
    {"/var/run/secrets/kubernetes.io/serviceaccount/",
     "Inside a Kubernetes pod: the service account token and CA that vx worker up uses."},
};

std::string Bold(const std::string& s) { return "\\fB" + Escape(s) + "\\fR"; }
std::string Italic(const std::string& s) { return "\\fI" + Escape(s) + "\\fR"; }

// Option names with their dashes as minus signs.
std::string OptionName(const std::string& dashes, const std::string& name) {
  std::string out;
  for (size_t i = 0; i < dashes.size(); ++i) out += "\\-";
  for (char c : Escape(name)) {
    if (c == '-') out += "\\-";
    else out += c;
  }
  return out;
}

std::string Opt(const std::string& name) { return "\\fB" + OptionName("--", name) + "\\fR"; }

std::string FlagHead(const FlagSpec& f) {
  std::string s = "\\fB" + OptionName("--", f.name) + "\\fR";
  for (const auto& a : f.aliases) s += ", \\fB" + OptionName(a.size() == 1 ? "-" : "--", a) + "\\fR";
  if (f.kind == FlagKind::Path) s += " " + Italic("file");
  else if (f.kind == FlagKind::Int) s += " " + Italic("number");
  else if (f.kind == FlagKind::Text || f.kind == FlagKind::List) s += " " + Italic("value");
  return s;
}

std::string Sentence(std::string s) {
  if (!s.empty() && s.back() != '.') s += '.';
  if (!s.empty() && s.front() >= 'a' && s.front() <= 'z') s.front() = static_cast<char>(s.front() - 'a' + 'A');
  return s;
}

std::string Flags(const std::vector<FlagSpec>& flags) {
  std::string s;
  for (const auto& f : flags) {
    s += ".TP\n" + FlagHead(f) + "\n";
    std::string text = f.usage.empty() ? "" : Sentence(f.usage);
    if (f.kind == FlagKind::List)
      text += std::string(text.empty() ? "" : " ") +
              "May be repeated; one value may hold several items separated by commas.";
    if (f.required) text += std::string(text.empty() ? "" : " ") + "Required.";
    if (!f.values.empty()) {
      std::string vals;
      for (const auto& v : f.values) vals += (vals.empty() ? "" : ", ") + v;
      text += std::string(text.empty() ? "" : " ") + "Values: " + vals + ".";
    }
    if (f.kind == FlagKind::Switch ? f.default_value == "true" : !f.default_value.empty())
      text += std::string(text.empty() ? "" : " ") + "Default: " + f.default_value + ".";
    if (!f.env.empty()) text += std::string(text.empty() ? "" : " ") + "Environment: " + f.env + ".";
    if (text.empty()) text = "(no description)";
    s += Escape(text) + "\n";
  }
  return s;
}

// Lines of text as paragraphs; `para` starts each one after the first
// (".PP" at the top level, ".IP" inside a tagged paragraph).
std::string Paragraphs(const std::string& text, const std::string& para) {
  std::string s;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty()) s += (s.empty() ? "" : para) + Escape(line) + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return s;
}

std::string Header(const std::string& name, const std::string& version, const std::string& date,
                   const std::string& summary) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return ".\\\" Generated from the vx command table; edit cmd/cli/app/command_tree.cpp instead.\n"
         ".TH " +
         upper + " 1 " + date + " \"vx " + Escape(version) +
         "\" \"User Commands\"\n"
         ".SH NAME\n" +
         Escape(name) + " \\- " + Escape(summary) + "\n";
}

const char* kExitStatus =
    ".SH EXIT STATUS\n"
    "0 when the command succeeded or only help or the version was printed;\n"
    "1 when it failed, after the error was printed on standard error.\n";

bool Visible(const CommandSpec& c, const std::set<std::string>& hidden) { return !hidden.count(c.path); }

std::string Synopsis(const CommandSpec& c) {
  std::string s = ".B vx " + Escape(c.path) + "\n";
  std::string rest = c.flags.empty() && c.group ? "" : "[\\fIoptions\\fR]";
  if (!c.args_usage.empty()) rest += std::string(rest.empty() ? "" : " ") + Italic(c.args_usage);
  if (!rest.empty()) s += rest + "\n";
  return s;
}

std::string Summary(const CommandSpec& c) { return c.usage; }

// EXAMPLES: each example's line of text, then its command as a literal line.
std::string Examples(const std::vector<const CommandSpec*>& commands) {
  std::string s;
  for (const CommandSpec* c : commands)
    for (const auto& e : c->examples)
      s += (s.empty() ? "" : ".PP\n") + Escape(Sentence(e.what)) + "\n.PP\n.RS\n.nf\n" + Escape(e.command) +
           "\n.fi\n.RE\n";
  return s.empty() ? s : ".SH EXAMPLES\n" + s;
}

std::string CommandText(const CommandSpec& c, const std::string& para, bool aliases) {
  std::string s = Paragraphs(Sentence(Summary(c)), para);
  auto add = [&](const std::string& text) { s += (s.empty() ? "" : para) + text; };
  if (!c.description.empty()) add(Paragraphs(c.description, para));
  if (aliases && !c.aliases.empty()) {
    std::string a;
    for (const auto& x : c.aliases) a += (a.empty() ? "" : ", ") + x;
    add(Escape("Alias: " + a + ".") + "\n");
  }
  if (!c.runs.empty()) add(Escape("Runs vx " + c.runs + ".") + "\n");
  return s;
}

// Text lines longer than 80 bytes are split at blanks (roff joins them again).
std::string WrapLines(const std::string& page) {
  std::string out;
  size_t start = 0;
  while (start < page.size()) {
    size_t nl = page.find('\n', start);
    if (nl == std::string::npos) nl = page.size();
    std::string line = page.substr(start, nl - start);
    start = nl + 1;
    while (line.size() > 80 && line[0] != '.') {
      size_t cut = line.rfind(' ', 80);
      if (cut == std::string::npos || cut == 0) cut = line.find(' ');
      if (cut == std::string::npos) break;
      out += line.substr(0, cut) + "\n";
      line = line.substr(cut + 1);
      if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line = "\\&" + line;
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace

std::string Escape(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else out += c;
    lineStart = c == '\n';
  }
  return out;
}

namespace {

using Commands = std::vector<const CommandSpec*>;

// The visible commands by parent path, in table order; a command below a
// hidden one is hidden too.
class VisibleTree {
 public:
  explicit VisibleTree(const std::vector<CommandSpec>& table) {
    std::set<std::string> hidden;
    for (const auto& c : table)
      if (c.hidden || (!c.path.empty() && hidden.count(ParentPath(c.path)))) hidden.insert(c.path);
    for (const auto& c : table)
      if (!c.path.empty() && Visible(c, hidden)) children_[ParentPath(c.path)].push_back(&c);
  }

  const Commands& Children(const std::string& path) const {
    static const Commands none;
    auto it = children_.find(path);
    return it == children_.end() ? none : it->second;
  }
  bool HasChildren(const std::string& path) const { return children_.count(path) > 0; }

  // Every command below `path`, depth first, in table order.
  Commands Below(const std::string& path) const {
    Commands all;
    Commands stack(Children(path).rbegin(), Children(path).rend());
    while (!stack.empty()) {
      const CommandSpec* c = stack.back();
      stack.pop_back();
      all.push_back(c);
      const Commands& sub = Children(c->path);
      stack.insert(stack.end(), sub.rbegin(), sub.rend());
    }
    return all;
  }

 private:
  std::map<std::string, Commands> children_;
};

std::string GroupSynopsis(const Commands& all) {
  std::string s = ".SH SYNOPSIS\n";
  bool first = true;
  for (const CommandSpec* c : all) {
    if (c->group && c->flags.empty()) continue;
    if (!first) s += ".br\n";
    s += Synopsis(*c);
    first = false;
  }
  return s;
}

std::string GroupDescription(const CommandSpec& top, const std::string& summary) {
  std::string s = ".SH DESCRIPTION\n";
  std::string own = CommandText(top, ".PP\n", true);
  s += own.empty() ? Escape(Sentence(summary)) + "\n" : own;
  if (!top.flags.empty())
    s += ".PP\nOptions of " + Bold("vx " + top.path) + ", read by every command below it:\n" + Flags(top.flags);
  return s;
}

std::string GroupCommands(const Commands& all) {
  std::string s = ".SH COMMANDS\n";
  for (const CommandSpec* c : all) {
    s += ".SS \"vx " + Escape(c->path) + "\"\n";
    std::string text = CommandText(*c, ".PP\n", true);
    if (text.empty()) text = c->group ? "Shows its subcommands.\n" : "";
    s += text;
    if (!c->flags.empty()) s += std::string(text.empty() ? "" : ".PP\n") + "Options:\n" + Flags(c->flags);
  }
  return s;
}

// The variables of the flags below the group, then those of its own flags.
std::string GroupEnvironment(const CommandSpec& top, const Commands& all) {
  std::string env;
  for (const CommandSpec* c : all)
    for (const auto& f : c->flags)
      if (!f.env.empty())
        env += ".TP\n" + Bold(f.env) + "\nThe value of " + Opt(f.name) + " of " + Bold("vx " + c->path) + ".\n";
  for (const auto& f : top.flags)
    if (!f.env.empty()) env += ".TP\n" + Bold(f.env) + "\nThe value of " + Opt(f.name) + ".\n";
  if (env.empty()) return "";
  return ".SH ENVIRONMENT\n" + env + ".PP\nSee \\fBvx\\fR(1) for the variables every command reads.\n";
}

// vx-<group>(1): every command below the group.
std::string GroupPage(const VisibleTree& tree, const CommandSpec& top, const std::string& name,
                      const std::string& version, const std::string& date) {
  std::string summary = Summary(top);
  if (summary.empty()) summary = "the vx " + top.path + " commands";
  const Commands all = tree.Below(top.path);
  std::string s = Header(name, version, date, summary);
  s += GroupSynopsis(all);
  s += GroupDescription(top, summary);
  s += GroupCommands(all);
  s += GroupEnvironment(top, all);
  Commands with_examples{&top};
  with_examples.insert(with_examples.end(), all.begin(), all.end());
  s += Examples(with_examples);
  s += kExitStatus;
  s += ".SH SEE ALSO\n\\fBvx\\fR(1)\n";
  return s;
}

std::string MainDescription(const CommandSpec& app) {
  return ".SH DESCRIPTION\n"
         ".B vx\nsigns you in to Velmora Cloud, runs the worker that relays Postgres and Kubernetes traffic from the "
         "service to your network, writes the kubeconfig entries and Postgres credentials that reach them, and "
         "integrates AWS IAM Identity Center.\n"
         ".PP\nLog lines go to standard error; tables and documents to standard output.\n"
         "With \\fB\\-\\-runtime\\fR other than local the log is one JSON object per line.\n"
         ".PP\nProduct web site: " +
         Escape(app.usage) + "\n";
}

// The top-level commands; a group names its subcommands and its own page.
std::string MainCommands(const VisibleTree& tree) {
  std::string s = ".SH COMMANDS\n";
  for (const CommandSpec* c : tree.Children("")) {
    s += ".TP\n" + Bold(c->path);
    for (const auto& a : c->aliases) s += ", " + Bold(a);
    if (!c->args_usage.empty()) s += " " + Italic(c->args_usage);
    s += "\n";
    std::string text = CommandText(*c, ".IP\n", false);
    if (tree.HasChildren(c->path)) {
      std::string subs;
      for (const CommandSpec* sub : tree.Children(c->path)) subs += (subs.empty() ? "" : ", ") + CommandName(sub->path);
      if (text.empty()) text = Escape("Commands of vx " + c->path + ".") + "\n";
      text += Escape("Subcommands: " + subs + ".") + " See \\fBvx\\-" + OptionName("", c->path) + "\\fR(1).\n";
    }
    s += text.empty() ? "(no description)\n" : text;
    if (!tree.HasChildren(c->path) && !c->flags.empty()) s += ".RS\n" + Flags(c->flags) + ".RE\n";
  }
  s += ".TP\n" + Bold("help") + " [" + Italic("command") + "]\nShows a list of commands or help for one command.\n";
  return s;
}

std::string MainOptions(const CommandSpec& app) {
  return ".SH OPTIONS\n" + Flags(app.flags) +
         ".TP\n\\fB\\-\\-help\\fR, \\fB\\-h\\fR\nShow help.\n.TP\n\\fB\\-\\-version\\fR, \\fB\\-v\\fR\nPrint the "
         "version.\n";
}

std::string MainEnvironment(const CommandSpec& app) {
  std::string s = ".SH ENVIRONMENT\n";
  for (const auto& f : app.flags)
    if (!f.env.empty()) s += ".TP\n" + Bold(f.env) + "\nThe value of " + Opt(f.name) + ".\n";
  for (const auto& e : kEnvironment) s += ".TP\n" + Bold(e.name) + "\n" + Escape(e.text) + "\n";
  s += ".PP\nThe environment variables of the commands' own options are listed in the pages of their groups.\n";
  return s;
}

std::string MainFiles() {
  std::string s = ".SH FILES\n";
  for (const auto& f : kFiles) s += ".TP\n" + Italic(f.path) + "\n" + Escape(f.text) + "\n";
  return s;
}

std::string MainSeeAlso(const std::vector<std::string>& group_pages) {
  std::string s = ".SH SEE ALSO\n";
  for (size_t i = 0; i < group_pages.size(); ++i)
    s += "\\fB" + OptionName("", group_pages[i]) + "\\fR(1)" + (i + 1 < group_pages.size() ? ",\n" : "\n");
  return s;
}

// vx(1): the top-level commands, the global options, the environment and files.
std::string MainPage(const VisibleTree& tree, const CommandSpec& app, const std::vector<std::string>& group_pages,
                     const std::string& version, const std::string& date) {
  std::string s = Header("vx", version, date, "command-line client of Velmora Cloud");
  s += ".SH SYNOPSIS\n.B vx\n[\\fIoptions\\fR] \\fIcommand\\fR [\\fIcommand options\\fR] [\\fIarguments\\fR]\n";
  s += MainDescription(app);
  s += MainCommands(tree);
  s += MainOptions(app);
  s += MainEnvironment(app);
  s += MainFiles();
  Commands leaves;
  for (const CommandSpec* c : tree.Children(""))
    if (!tree.HasChildren(c->path)) leaves.push_back(c);
  s += Examples(leaves);
  s += kExitStatus;
  s += MainSeeAlso(group_pages);
  return s;
}

}  // namespace

std::vector<Page> RenderPages(const std::vector<CommandSpec>& table, const std::string& version,
                              const std::string& date) {
  const VisibleTree tree(table);
  std::vector<Page> pages;
  std::vector<std::string> group_pages;
  for (const CommandSpec* top : tree.Children("")) {
    if (!tree.HasChildren(top->path)) continue;
    const std::string name = "vx-" + top->path;
    group_pages.push_back(name);
    pages.push_back({name + ".1", WrapLines(GroupPage(tree, *top, name, version, date))});
  }
  pages.insert(pages.begin(), {"vx.1", WrapLines(MainPage(tree, table.front(), group_pages, version, date))});
  return pages;
}

}  // namespace vx::cli::man
