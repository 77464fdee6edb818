// The fish script: the same walk over the words before the cursor as the
// bash and zsh scripts, written in fish, with descriptions.
#include <string>

#include "cmd/cli/command/completion/model.h"
#include "cmd/cli/command/completion/quote.h"

namespace vx::cmd::completion {
namespace {

std::string Described(const std::string& name, const std::string& usage) {
  std::string d = usage;
  for (char& c : d)
    if (c == '\n' || c == '\t') c = ' ';
  return d.empty() ? name : name + "\t" + d;
}

std::string PrintLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return "true";
  std::string out = "printf '%s\\n'";
  for (const auto& l : lines) out += " " + FishQuote(l);
  return out;
}

// The names vx itself reads from the user's files; nothing when that fails.
std::string Dynamic(const std::string& kind) { return "vx __complete " + FishQuote(kind) + " 2>/dev/null"; }

std::string ChildFunction(const std::vector<Node>& nodes) {
  std::string s = "function __vx_child --argument-names path word\n    switch \"$path/$word\"\n";
  for (const auto& n : nodes)
    for (const auto& r : n.routes)
      s += "        case " + FishQuote(n.path + "/" + r.word) + "\n            echo " + FishQuote(r.path) + "\n";
  s += "        case '*'\n            return 1\n    end\nend\n\n";
  return s;
}

std::string ValueFlagFunction(const std::vector<Node>& nodes) {
  std::string s = "function __vx_value_flag --argument-names path flag\n    switch \"$path\"\n";
  for (const auto& n : nodes) {
    std::vector<std::string> names;
    for (const auto& f : n.flags)
      if (f.takes_value) names.insert(names.end(), f.names.begin(), f.names.end());
    if (names.empty()) continue;
    s += "        case " + FishQuote(n.path) + "\n            contains -- $flag " +
         Alternatives(names, FishQuote, " ") + "\n            return\n";
  }
  s += "    end\n    return 1\nend\n\n";
  return s;
}

std::string ValuesFunction(const std::vector<Node>& nodes) {
  std::string s = "# Prints the values a flag takes; status 2 asks for file names.\n";
  s += "function __vx_values --argument-names path flag\n    switch \"$path\"\n";
  for (const auto& n : nodes) {
    std::string arms;
    for (const auto& f : n.flags) {
      if (f.path)
        arms += "                case " + Alternatives(f.names, FishQuote, " ") + "\n                    return 2\n";
      else if (!f.dynamic.empty())
        arms += "                case " + Alternatives(f.names, FishQuote, " ") + "\n                    " +
                Dynamic(f.dynamic) + "\n";
      else if (!f.values.empty())
        arms += "                case " + Alternatives(f.names, FishQuote, " ") + "\n                    " +
                PrintLines(f.values) + "\n";
    }
    if (!arms.empty())
      s += "        case " + FishQuote(n.path) + "\n            switch $flag\n" + arms + "            end\n";
  }
  s += "    end\nend\n\n";
  return s;
}

std::string CommandsFunction(const std::vector<Node>& nodes) {
  std::string s = "function __vx_commands --argument-names path\n    switch \"$path\"\n";
  for (const auto& n : nodes) {
    std::vector<std::string> lines;
    for (const auto& c : n.commands) lines.push_back(Described(c.name, c.usage));
    for (const auto& a : n.args) lines.push_back(a);
    if (lines.empty() && n.args_dynamic.empty()) continue;
    s += "        case " + FishQuote(n.path) + "\n            " + PrintLines(lines) + "\n";
    if (!n.args_dynamic.empty()) s += "            " + Dynamic(n.args_dynamic) + "\n";
  }
  s += "    end\nend\n\n";
  return s;
}

std::string FlagsFunction(const std::vector<Node>& nodes) {
  std::string s = "function __vx_flags --argument-names path\n    switch \"$path\"\n";
  for (const auto& n : nodes) {
    std::vector<std::string> lines;
    for (const auto& f : n.flags)
      for (const auto& name : f.names) lines.push_back(Described(name, f.usage));
    s += "        case " + FishQuote(n.path) + "\n            " + PrintLines(lines) + "\n";
  }
  s += "    end\nend\n\n";
  return s;
}

constexpr const char* kCompleteFunction = R"sh(function __vx_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -e words[1]
    set -l path ''
    set -l skip 0
    for w in $words
        if test $skip = 1
            set skip 0
            continue
        end
        switch $w
            case '--' '--*=*'
            case '-*'
                __vx_value_flag "$path" $w; and set skip 1
            case '*'
                if set -l next (__vx_child "$path" $w)
                    set path $next
                end
        end
    end
    if string match -q -- '--*=*' $cur
        set -l flag (string split -m1 = -- $cur)[1]
        for v in (__vx_values "$path" $flag)
            echo "$flag=$v"
        end
        return
    end
    if test $skip = 1
        __vx_values "$path" $words[-1]
        if test $status = 2
            __fish_complete_path $cur
        end
        return
    end
    if string match -q -- '-*' $cur
        __vx_flags "$path"
    else
        __vx_commands "$path"
    end
end

complete -c vx -f -a '(__vx_complete)'
)sh";

}  // namespace

std::string FishScript(const std::vector<Node>& nodes) {
  return "# fish completion for vx. Load it with: vx completion fish | source\n\n" + ChildFunction(nodes) +
         ValueFlagFunction(nodes) + ValuesFunction(nodes) + CommandsFunction(nodes) + FlagsFunction(nodes) +
         kCompleteFunction;
}

}  // namespace vx::cmd::completion
