// The bash and zsh scripts. Both shells run the same data functions (plain
// case statements); only the function that talks to the shell's completion
// system differs.
#include <string>

#include "cmd/cli/command/completion/model.h"
#include "cmd/cli/command/completion/quote.h"

namespace vx::cmd::completion {
namespace {

std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\t') c = ' ';
  return s;
}

// `printf '%s\n' a b c` for a list of words; "" when there are none.
std::string PrintWords(const std::vector<std::string>& words) {
  if (words.empty()) return ":";
  std::string out = "printf '%s\\n'";
  for (const auto& w : words) out += " " + ShQuote(w);
  return out;
}

// The names vx itself reads from the user's files (organizations from the
// configuration, contexts from the kubeconfig); nothing when that fails.
std::string Dynamic(const std::string& kind) { return "vx __complete " + ShQuote(kind) + " 2>/dev/null"; }

std::string ChildFunction(const std::vector<Node>& nodes) {
  std::string s = "# _vx_child PATH WORD: the subcommand that WORD selects below PATH, in _vx_next.\n";
  s += "_vx_child() {\n  case \"$1/$2\" in\n";
  for (const auto& n : nodes)
    for (const auto& r : n.routes)
      s += "    " + ShQuote(n.path + "/" + r.word) + ") _vx_next=" + ShQuote(r.path) + " ;;\n";
  s += "    *) return 1 ;;\n  esac\n}\n\n";
  return s;
}

std::string ValueFlagFunction(const std::vector<Node>& nodes) {
  std::string s = "# _vx_value_flag PATH FLAG: whether FLAG takes a value below PATH.\n";
  s += "_vx_value_flag() {\n  case \"$1\" in\n";
  for (const auto& n : nodes) {
    std::vector<std::string> names;
    for (const auto& f : n.flags)
      if (f.takes_value) names.insert(names.end(), f.names.begin(), f.names.end());
    if (names.empty()) continue;
    s += "    " + ShQuote(n.path) + ") case \"$2\" in " + Alternatives(names, ShQuote, "|") + ") return 0 ;; esac ;;\n";
  }
  s += "  esac\n  return 1\n}\n\n";
  return s;
}

std::string ValuesFunction(const std::vector<Node>& nodes) {
  std::string s = "# _vx_values PATH FLAG: the values FLAG takes; status 2 asks for file names.\n";
  s += "_vx_values() {\n  case \"$1\" in\n";
  for (const auto& n : nodes) {
    std::string arms;
    for (const auto& f : n.flags) {
      if (f.path) arms += "      " + Alternatives(f.names, ShQuote, "|") + ") return 2 ;;\n";
      else if (!f.dynamic.empty())
        arms += "      " + Alternatives(f.names, ShQuote, "|") + ") " + Dynamic(f.dynamic) + " ;;\n";
      else if (!f.values.empty())
        arms += "      " + Alternatives(f.names, ShQuote, "|") + ") " + PrintWords(f.values) + " ;;\n";
    }
    if (!arms.empty()) s += "    " + ShQuote(n.path) + ")\n      case \"$2\" in\n" + arms + "      esac ;;\n";
  }
  s += "  esac\n}\n\n";
  return s;
}

// One line per candidate; with a second argument, "name:description" as zsh's _describe takes it.
std::string CommandsFunction(const std::vector<Node>& nodes) {
  std::string s = "# _vx_commands PATH [describe]: the subcommands below PATH and its fixed arguments.\n";
  s += "_vx_commands() {\n  case \"$1\" in\n";
  for (const auto& n : nodes) {
    if (n.commands.empty() && n.args.empty() && n.args_dynamic.empty()) continue;
    std::vector<std::string> plain, described;
    for (const auto& c : n.commands) {
      plain.push_back(c.name);
      described.push_back(c.usage.empty() ? c.name : c.name + ":" + OneLine(c.usage));
    }
    for (const auto& a : n.args) {
      plain.push_back(a);
      described.push_back(a);
    }
    std::string dynamic = n.args_dynamic.empty() ? "" : "; " + Dynamic(n.args_dynamic);
    s += "    " + ShQuote(n.path) + ") if [ -n \"$2\" ]; then " + PrintWords(described) + "; else " +
         PrintWords(plain) + "; fi" + dynamic + " ;;\n";
  }
  s += "  esac\n}\n\n";
  return s;
}

std::string FlagsFunction(const std::vector<Node>& nodes) {
  std::string s = "# _vx_flags PATH [describe]: the flags readable below PATH.\n";
  s += "_vx_flags() {\n  case \"$1\" in\n";
  for (const auto& n : nodes) {
    std::vector<std::string> plain, described;
    for (const auto& f : n.flags)
      for (const auto& name : f.names) {
        plain.push_back(name);
        described.push_back(f.usage.empty() ? name : name + ":" + OneLine(f.usage));
      }
    s += "    " + ShQuote(n.path) + ") if [ -n \"$2\" ]; then " + PrintWords(described) + "; else " +
         PrintWords(plain) + "; fi ;;\n";
  }
  s += "  esac\n}\n\n";
  return s;
}

// Walks the words before the cursor: the command they select in
// _vx_path, and in _vx_skip whether the last one wants a value.
constexpr const char* kWalkFunction =
    R"sh(# _vx_walk WORD...: the command the words select, in _vx_path; _vx_skip=1 when a value is due.
_vx_walk() {
  _vx_path=
  _vx_skip=0
  local w
  for w in "$@"; do
    if [ "$_vx_skip" = 1 ]; then
      _vx_skip=0
      [ "$w" = "=" ] && _vx_skip=1
      continue
    fi
    case "$w" in
      '=') _vx_skip=1 ;;
      --) ;;
      --*=*) ;;
      -*) _vx_value_flag "$_vx_path" "$w" && _vx_skip=1 ;;
      *) _vx_child "$_vx_path" "$w" && _vx_path=$_vx_next ;;
    esac
  done
}

)sh";

// The data functions both shells run: plain case statements over the tree.
std::string DataFunctions(const std::vector<Node>& nodes) {
  return ChildFunction(nodes) + ValueFlagFunction(nodes) + ValuesFunction(nodes) + CommandsFunction(nodes) +
         FlagsFunction(nodes) + kWalkFunction;
}

}  // namespace

std::string BashScript(const std::vector<Node>& nodes) {
  std::string s = "# bash completion for vx. Load it with: source <(vx completion bash)\n\n";
  s += DataFunctions(nodes);
  s += R"sh(_vx() {
  local cur=${COMP_WORDS[COMP_CWORD]} flag= values status
  _vx_walk "${COMP_WORDS[@]:1:COMP_CWORD-1}"
  # bash splits "--flag=value" at the "=".
  if [ "$cur" = "=" ]; then
    flag=${COMP_WORDS[COMP_CWORD-1]}
    cur=
  elif [ "$COMP_CWORD" -ge 2 ] && [ "${COMP_WORDS[COMP_CWORD-1]}" = "=" ]; then
    flag=${COMP_WORDS[COMP_CWORD-2]}
  elif [ "$_vx_skip" = 1 ]; then
    flag=${COMP_WORDS[COMP_CWORD-1]}
  fi
  if [ -n "$flag" ]; then
    values=$(_vx_values "$_vx_path" "$flag")
    status=$?
    if [ "$status" = 2 ]; then
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$values" -- "$cur"))
    fi
    return 0
  fi
  case "$cur" in
    -*) COMPREPLY=($(compgen -W "$(_vx_flags "$_vx_path")" -- "$cur")) ;;
    *) COMPREPLY=($(compgen -W "$(_vx_commands "$_vx_path")" -- "$cur")) ;;
  esac
  return 0
}
complete -F _vx vx
)sh";
  return s;
}

std::string ZshScript(const std::vector<Node>& nodes) {
  std::string s =
      "#compdef vx\n"
      "# zsh completion for vx. Load it with: source <(vx completion zsh)\n"
      "# or save it as _vx in a directory of $fpath.\n\n";
  s += DataFunctions(nodes);
  s += R"sh(_vx() {
  local flag= out ret
  local -a values described
  _vx_walk "${(@)words[2,CURRENT-1]}"
  if [[ $PREFIX == --*=* ]]; then
    flag=${PREFIX%%=*}
    compset -P '*='
  elif [[ $_vx_skip == 1 ]]; then
    flag=${words[CURRENT-1]}
  fi
  if [[ -n $flag ]]; then
    out=$(_vx_values "$_vx_path" "$flag")
    ret=$?
    if (( ret == 2 )); then
      _files
      return
    fi
    values=(${(f)out})
    (( ${#values} )) && compadd -a values
    return
  fi
  if [[ $PREFIX == -* ]]; then
    described=(${(f)"$(_vx_flags "$_vx_path" describe)"})
    _describe -t flags 'flag' described
  else
    described=(${(f)"$(_vx_commands "$_vx_path" describe)"})
    (( ${#described} )) && _describe -t commands 'command' described
  fi
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
  _vx "$@"
else
  compdef _vx vx
fi
)sh";
  return s;
}

}  // namespace vx::cmd::completion
