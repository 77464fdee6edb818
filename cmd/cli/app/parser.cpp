// The one translation unit that includes CLI11 (it is heavy to compile).
#include "cmd/cli/app/parser.h"

#include "cmd/cli/app/suggest.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <unordered_map>

namespace vx::cli {
namespace {

constexpr const char* kHelpUsage = "Shows a list of commands or help for one command";

struct Tree {
  std::unique_ptr<CLI::App> root;
  std::unordered_map<const CLI::App*, const CommandSpec*> specs;
  std::map<std::string, CLI::App*> apps;  // by path
  std::map<std::pair<const CLI::App*, std::string>, CLI::Option*> options;
  std::unordered_map<const CLI::App*, CLI::Option*> positionals;
  std::unordered_map<const CLI::App*, CLI::App*> help_commands;  // help subcommand -> its parent
  std::unordered_map<const CLI::App*, CLI::Option*> help_args;
};

std::string OptionNames(const FlagSpec& f) {
  std::string names = "--" + f.name;
  for (const auto& a : f.aliases) names += (a.size() == 1 ? ",-" : ",--") + a;
  return names;
}

void AddFlag(Tree& t, CLI::App* app, const FlagSpec& f) {
  CLI::Option* opt = nullptr;
  if (f.kind == FlagKind::Switch) {
    opt = app->add_flag(OptionNames(f))->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  } else if (f.kind == FlagKind::List) {
    opt = app->add_option(OptionNames(f))
              ->delimiter(',')
              ->expected(1)
              ->type_size(1)
              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  } else {
    opt = app->add_option(OptionNames(f))->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  opt->description(f.usage);
  if (!f.env.empty()) opt->envname(f.env);
  if (f.required) opt->required();
  t.options[{app, f.name}] = opt;
}

// Any number of positional arguments.
CLI::Option* AddPositional(CLI::App* app, const std::string& name) {
  return app->add_option(name)
      ->type_size(1)
      ->expected(CLI::detail::expected_max_vector_size)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddHelpCommand(Tree& t, CLI::App* parent) {
  CLI::App* h = parent->add_subcommand("help", kHelpUsage)->alias("h");
  h->fallthrough();
  t.help_commands[h] = parent;
  t.help_args[h] = AddPositional(h, "topic");
}

// `selected`: the commands the arguments lead through (see SelectedPaths);
// every other command whose parent is selected is added by name only, and
// those below it not at all. Null builds every command.
Tree Build(const std::vector<CommandSpec>& table, const std::string& version, const std::set<std::string>* selected) {
  Tree t;
  t.root = std::make_unique<CLI::App>(table.front().usage, "vx");
  CLI::App* root = t.root.get();
  root->set_help_flag("-h,--help", "show help");
  root->set_version_flag("-v,--version", "vx version " + version);
  root->fallthrough();
  root->require_subcommand(0, 1);
  t.specs[root] = &table.front();
  t.apps[""] = root;
  for (const auto& f : table.front().flags) AddFlag(t, root, f);

  // Which commands have subcommands (they get require_subcommand and help).
  std::map<std::string, bool> has_children;
  for (const auto& c : table)
    if (!c.path.empty()) has_children[ParentPath(c.path)] = true;

  auto is_selected = [selected](const std::string& path) { return !selected || selected->count(path) > 0; };
  for (const auto& c : table) {
    if (c.path.empty() || !is_selected(ParentPath(c.path))) continue;
    auto parent = t.apps.find(ParentPath(c.path));
    if (parent == t.apps.end()) continue;
    CLI::App* app = parent->second->add_subcommand(CommandName(c.path), c.usage);
    for (const auto& a : c.aliases) app->alias(a);
    app->fallthrough();
    t.specs[app] = &c;
    t.apps[c.path] = app;
    if (!is_selected(c.path)) continue;
    if (has_children.count(c.path)) app->require_subcommand(0, 1);
    for (const auto& f : c.flags) AddFlag(t, app, f);
    // Only a command that names its arguments takes any: an extra word
    // elsewhere (`vx org lst`) is a usage error, not silently ignored.
    if (!c.group && !c.args_usage.empty()) t.positionals[app] = AddPositional(app, "args");
  }
  AddHelpCommand(t, root);
  for (const auto& [path, has] : has_children)
    if (!path.empty() && has && is_selected(path)) AddHelpCommand(t, t.apps[path]);
  return t;
}

std::vector<CLI::App*> Chain(CLI::App* root) {
  std::vector<CLI::App*> chain{root};
  for (CLI::App* cur = root; !cur->get_subcommands().empty();) {
    cur = cur->get_subcommands().front();
    chain.push_back(cur);
  }
  return chain;
}

bool NormalizeBool(const std::string& v, std::string* out) {
  std::string l;
  for (char c : v) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l == "true" || l == "1" || l == "t" || l == "yes" || l == "y" || l == "on") *out = "true";
  else if (l == "false" || l == "0" || l == "f" || l == "no" || l == "n" || l == "off") *out = "false";
  else return false;
  return true;
}

bool IsInteger(const std::string& v) {
  if (v.empty()) return false;
  char* end = nullptr;
  errno = 0;
  std::strtoll(v.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

// Fills the flag values of one parsed command; returns an error text for a
// value of the wrong kind.
std::string Collect(const Tree& t, const CLI::App* app, ParsedCommand* pc) {
  for (const auto& f : pc->spec->flags) {
    CLI::Option* opt = t.options.at({app, f.name});
    FlagValue v;
    std::vector<std::string> results = opt->results();
    if (opt->count() > 0 && !results.empty()) {
      v.set = true;
      if (f.kind == FlagKind::List) v.values = results;
      else v.values = {results.back()};
    } else if (!f.default_value.empty()) {
      v.values = {f.default_value};
    }
    if (f.kind == FlagKind::Switch) {
      std::string b = "false";
      if (!v.values.empty() && !NormalizeBool(v.values.front(), &b))
        return "invalid boolean value \"" + v.values.front() + "\" for flag --" + f.name;
      v.values = {b};
    }
    if (f.kind == FlagKind::Int && v.set && !IsInteger(v.values.front()))
      return "invalid value \"" + v.values.front() + "\" for flag --" + f.name + ": not an integer";
    pc->flags[f.name] = std::move(v);
  }
  if (auto it = t.positionals.find(app); it != t.positionals.end()) pc->args = it->second->results();
  return {};
}

std::string PathOf(const Tree& t, const CLI::App* app) {
  auto it = t.specs.find(app);
  if (it != t.specs.end()) return it->second->path;
  auto h = t.help_commands.find(app);
  if (h != t.help_commands.end()) return PathOf(t, h->second);
  return {};
}

const FlagSpec* FindFlag(const std::vector<const CommandSpec*>& chain, const std::string& name) {
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const auto& f : (*it)->flags) {
      if (f.name == name) return &f;
      for (const auto& a : f.aliases)
        if (a == name) return &f;
    }
  return nullptr;
}

// A flag that takes a value takes the next argument even when it begins
// with a dash ("--start -1h"), as users of such tools expect; the parser
// itself would read "-1h" as a flag, so such pairs are joined first.
std::vector<std::string> JoinDashedValues(const std::vector<CommandSpec>& table, std::vector<std::string> args) {
  std::vector<const CommandSpec*> chain{&table.front()};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.size() > 1 && a[0] == '-') {
      if (a.find('=') != std::string::npos) continue;
      bool shortForm = a[1] != '-';
      std::string name = a.substr(shortForm ? 1 : 2);
      const FlagSpec* f = FindFlag(chain, name);
      if (!f || f->kind == FlagKind::Switch || i + 1 >= args.size()) continue;
      const std::string& next = args[i + 1];
      if (next.size() > 1 && next[0] == '-' && next != "--") {
        args[i] = shortForm ? a + next : a + "=" + next;
        args.erase(args.begin() + static_cast<long>(i) + 1);
      } else {
        ++i;  // the value, not a command name
      }
      continue;
    }
    const std::string& path = chain.back()->path;
    for (const auto& c : table) {
      if (c.path.empty() || ParentPath(c.path) != path) continue;
      bool match = CommandName(c.path) == a;
      for (const auto& al : c.aliases) match = match || al == a;
      if (match) {
        chain.push_back(&c);
        break;
      }
    }
  }
  return args;
}

// The listed subcommands of `path` close to what was typed.
std::vector<std::string> Suggestions(const std::vector<CommandSpec>& table, const std::string& path,
                                     const std::string& typed) {
  std::vector<Candidate> children;
  for (const auto& c : table)
    if (!c.path.empty() && !c.hidden && ParentPath(c.path) == path)
      children.push_back({CommandName(c.path), c.aliases});
  return SuggestNames(typed, children);
}

bool NamesCommand(const CommandSpec& c, const std::string& word) {
  if (CommandName(c.path) == word) return true;
  return std::find(c.aliases.begin(), c.aliases.end(), word) != c.aliases.end();
}

// The commands the arguments lead through, the application ("") first, read
// as the parser reads them; nothing when that cannot be told for sure (a
// help command, or a word that names no command where one is expected, or
// that names one of a chosen command's ancestors' subcommands): then the
// whole tree is built. Building only these commands keeps start-up short.
std::optional<std::set<std::string>> SelectedPaths(const std::vector<CommandSpec>& table,
                                                   const std::vector<std::string>& args) {
  std::vector<const CommandSpec*> chain{&table.front()};
  auto children_of = [&table](const std::string& path) {
    std::vector<const CommandSpec*> out;
    for (const auto& c : table)
      if (!c.path.empty() && ParentPath(c.path) == path) out.push_back(&c);
    return out;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.size() > 1 && a[0] == '-') {
      if (a.find('=') != std::string::npos) continue;
      const FlagSpec* f = FindFlag(chain, a.substr(a[1] == '-' ? 2 : 1));
      if (f && f->kind != FlagKind::Switch) ++i;  // its value
      continue;
    }
    if (a == "help" || a == "h") return std::nullopt;
    const CommandSpec* next = nullptr;
    for (const CommandSpec* c : children_of(chain.back()->path))
      if (NamesCommand(*c, a)) next = c;
    if (next) {
      chain.push_back(next);
      continue;
    }
    // A positional argument of a command that takes them, unless it also
    // names a command the parser might fall through to.
    if (chain.back()->group || chain.size() == 1) return std::nullopt;
    for (size_t k = 0; k + 1 < chain.size(); ++k)
      for (const CommandSpec* c : children_of(chain[k]->path))
        if (NamesCommand(*c, a)) return std::nullopt;
  }
  std::set<std::string> out;
  for (const CommandSpec* c : chain) out.insert(c->path);
  return out;
}

// The declared flag closest to a mistyped one, among the flags of the chosen
// command and its ancestors; "" when none is within two edits.
std::string FlagSuggestion(const Tree& t, const std::vector<CLI::App*>& chain, std::string typed) {
  typed = typed.substr(typed.find_first_not_of('-') == std::string::npos ? 0 : typed.find_first_not_of('-'));
  typed = typed.substr(0, typed.find('='));
  std::vector<Candidate> flags{{"help", {}}};
  for (CLI::App* app : chain) {
    auto it = t.specs.find(app);
    if (it == t.specs.end()) continue;
    for (const auto& f : it->second->flags) flags.push_back({f.name, f.aliases});
  }
  auto found = SuggestNames(typed, flags);
  return found.empty() ? "" : "--" + found.front();
}

bool HasSubcommands(const std::vector<CommandSpec>& table, const std::string& path) {
  return std::any_of(table.begin(), table.end(),
                     [&](const CommandSpec& c) { return !c.path.empty() && ParentPath(c.path) == path; });
}

// A refusal of CLI11's, in the words the program uses for it.
ParseOutcome UsageError(const Tree& t, const std::vector<CommandSpec>& table, const CLI::ParseError& e) {
  ParseOutcome out;
  std::vector<CLI::App*> chain = Chain(t.root.get());
  CLI::App* last = chain.back();
  out.kind = ParseOutcome::Kind::UsageError;
  out.help_path = PathOf(t, last);
  std::vector<std::string> rest = t.root->remaining(true);
  if (!dynamic_cast<const CLI::ExtrasError*>(&e) || rest.empty()) {
    out.error = e.what();
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
      // "--name is required"
      size_t end = out.error.find(' ');
      if (out.error.rfind("--", 0) == 0 && end != std::string::npos) out.missing_flag = out.error.substr(0, end);
    }
    return out;
  }
  const std::string& first = rest.front();
  const std::string where = "vx " + out.help_path;
  if (!first.empty() && first[0] == '-') {
    out.error = "flag provided but not defined: " + first;
    out.unknown_flag = first.substr(0, first.find('='));
    out.flag_suggestion = FlagSuggestion(t, chain, first);
  } else if (out.help_path.empty()) {
    out.error = "unknown command \"" + first + "\" for \"vx\"";
  } else if (t.positionals.count(last)) {
    out.error = "unexpected argument: " + first;
  } else if (HasSubcommands(table, out.help_path)) {
    out.error = "unknown command \"" + first + "\" for \"" + where + "\"";
  } else if (first == "help") {
    out.error = "to see the help of this command, run: '" + where + " --help'";
  } else {
    out.error = "\"" + where + "\" takes no arguments, got \"" + first + "\"";
  }
  if (out.error.rfind("unknown command ", 0) == 0) out.suggestions = Suggestions(table, out.help_path, first);
  return out;
}

// `vx help [topic...]` below `help_command`: the command whose help to show.
ParseOutcome HelpCommand(const Tree& t, CLI::App* help_command, CLI::App* parent_of_help) {
  ParseOutcome out;
  out.kind = ParseOutcome::Kind::Help;
  std::string path = PathOf(t, parent_of_help);
  for (const auto& topic : t.help_args.at(help_command)->results()) {
    // A topic may be an alias; resolve it through the parser's own names.
    CLI::App* parent = t.apps.count(path) ? t.apps.at(path) : nullptr;
    CLI::App* sub = nullptr;
    if (parent) {
      try {
        sub = parent->get_subcommand(topic);
      } catch (const CLI::OptionNotFound&) {
        sub = nullptr;
      }
    }
    if (!sub || !t.specs.count(sub)) {
      out.help_topic_error = "No help topic for '" + topic + "'";
      break;
    }
    path = t.specs.at(sub)->path;
  }
  out.help_path = path;
  return out;
}

// The parsed commands from the application to the chosen one; the first
// whose flags do not hold is a usage error.
ParseOutcome CollectChain(const Tree& t, const std::vector<CLI::App*>& chain) {
  ParseOutcome out;
  for (CLI::App* app : chain) {
    ParsedCommand pc;
    pc.spec = t.specs.at(app);
    if (std::string err = Collect(t, app, &pc); !err.empty()) {
      out.kind = ParseOutcome::Kind::UsageError;
      out.error = err;
      out.help_path = pc.spec->path;
      return out;
    }
    out.chain.push_back(std::move(pc));
  }
  return out;
}

}  // namespace

ParseOutcome Parse(const std::vector<CommandSpec>& table, const std::string& version, int argc, const char* const* argv,
                   TreeBuild build) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  args = JoinDashedValues(table, std::move(args));
  std::optional<std::set<std::string>> selected;
  if (build == TreeBuild::SelectedCommands) selected = SelectedPaths(table, args);
  Tree t = Build(table, version, selected ? &*selected : nullptr);
  std::reverse(args.begin(), args.end());  // CLI11 takes them reversed
  ParseOutcome out;
  try {
    t.root->parse(args);
  } catch (const CLI::CallForHelp&) {
    out.kind = ParseOutcome::Kind::Help;
    out.help_path = PathOf(t, Chain(t.root.get()).back());
    return out;
  } catch (const CLI::CallForAllHelp&) {
    out.kind = ParseOutcome::Kind::Help;
    return out;
  } catch (const CLI::CallForVersion&) {
    out.kind = ParseOutcome::Kind::Version;
    return out;
  } catch (const CLI::ParseError& e) {
    return UsageError(t, table, e);
  }
  std::vector<CLI::App*> chain = Chain(t.root.get());
  if (auto h = t.help_commands.find(chain.back()); h != t.help_commands.end())
    return HelpCommand(t, chain.back(), h->second);
  return CollectChain(t, chain);
}

}  // namespace vx::cli
