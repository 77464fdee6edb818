// The prompt kinds: select with filtering, confirm, text input, hidden input.
#include "lib/prompt/prompt.h"

#include <algorithm>

#include "lib/prompt/terminal.h"
#include "lib/base/text.h"

namespace vx::prompt {
namespace {

constexpr size_t kPageSize = 7;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void PopRune(std::string& s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

std::string InvalidLine(const std::string& why) { return "✘ Sorry, your reply was invalid: " + why; }

// The interrupt leaves the frame where it is and moves below it.
template <class T>
Result<T> Interrupted(Terminal& term, const Error& e) {
  term.Write("\r\n");
  return Fail(e);
}

}  // namespace

Result<std::string> Select(const std::string& message, const std::vector<std::string>& options,
                           const std::optional<std::string>& default_option) {
  auto opened = Terminal::Open();
  if (!opened) return Fail(opened.error());
  Terminal& term = **opened;
  if (options.empty()) return Fail("please provide options to select from");

  std::string filter;
  std::vector<size_t> visible;  // indexes into options
  size_t cursor = 0, top = 0;
  auto refilter = [&] {
    visible.clear();
    std::string f = Lower(filter);
    for (size_t i = 0; i < options.size(); ++i)
      if (f.empty() || Lower(options[i]).find(f) != std::string::npos) visible.push_back(i);
    cursor = 0;
    top = 0;
  };
  refilter();
  if (default_option) {
    auto it = std::find(options.begin(), options.end(), *default_option);
    if (it != options.end()) cursor = static_cast<size_t>(it - options.begin());
  }
  term.Write("\x1b[?25l");  // the cursor line marks the choice
  for (;;) {
    if (cursor < top) top = cursor;
    if (cursor >= top + kPageSize) top = cursor - kPageSize + 1;
    std::string frame = "? " + message + ": ";
    frame += filter.empty() ? "[Use arrows to move, type to filter]" : filter;
    if (visible.empty()) frame += "\nNo results";
    for (size_t i = top; i < visible.size() && i < top + kPageSize; ++i)
      frame += std::string("\n") + (i == cursor ? "> " : "  ") + options[visible[i]];
    term.Render(frame);

    auto key = term.ReadKey();
    if (!key) return Interrupted<std::string>(term, key.error());
    switch (key->kind) {
      case Key::Enter:
        if (visible.empty()) break;
        term.Finish("? " + message + ": " + options[visible[cursor]]);
        return options[visible[cursor]];
      case Key::Up: cursor = cursor == 0 ? (visible.empty() ? 0 : visible.size() - 1) : cursor - 1; break;
      case Key::Down:
      case Key::Tab: cursor = visible.empty() || cursor + 1 >= visible.size() ? 0 : cursor + 1; break;
      case Key::Backspace:
        if (!filter.empty()) {
          PopRune(filter);
          refilter();
        }
        break;
      case Key::Rune:
        filter += key->text;
        refilter();
        break;
      default: break;
    }
  }
}

Result<bool> Confirm(const std::string& message, bool default_yes) {
  auto opened = Terminal::Open();
  if (!opened) return Fail(opened.error());
  Terminal& term = **opened;
  const std::string head = "? " + message + (default_yes ? " (Y/n) " : " (y/N) ");
  std::string typed, error;
  for (;;) {
    term.Render((error.empty() ? "" : error + "\n") + head + typed);
    auto key = term.ReadKey();
    if (!key) return Interrupted<bool>(term, key.error());
    if (key->kind == Key::Rune) {
      typed += key->text;
    } else if (key->kind == Key::Backspace) {
      PopRune(typed);
    } else if (key->kind == Key::Enter) {
      std::string answer = Lower(std::string(Trim(typed, " \t")));
      std::optional<bool> value;
      if (answer.empty()) value = default_yes;
      else if (answer == "y" || answer == "yes") value = true;
      else if (answer == "n" || answer == "no") value = false;
      if (value) {
        term.Finish("? " + message + " " + (*value ? "Yes" : "No"));
        return *value;
      }
      error = InvalidLine("\"" + typed + "\" is not a valid answer, please try again.");
      typed.clear();
    }
  }
}

Status ConfirmOrCancel(const std::string& message) {
  auto yes = Confirm(message, true);
  if (!yes) return Fail(yes.error());
  if (!*yes) return Fail(ErrCancelledByUser);
  return Ok();
}

Result<std::string> Input(const std::string& message, const InputOptions& opts) {
  auto opened = Terminal::Open();
  if (!opened) return Fail(opened.error());
  Terminal& term = **opened;
  const std::string head = "? " + message + " " +
                           (opts.default_value && !opts.default_value->empty() ? "(" + *opts.default_value + ") " : "");
  std::string typed, error;
  for (;;) {
    term.Render((error.empty() ? "" : error + "\n") + head + typed);
    auto key = term.ReadKey();
    if (!key) return Interrupted<std::string>(term, key.error());
    if (key->kind == Key::Rune) {
      typed += key->text;
    } else if (key->kind == Key::Backspace) {
      PopRune(typed);
    } else if (key->kind == Key::Enter) {
      std::string value = typed.empty() && opts.default_value ? *opts.default_value : typed;
      if (opts.validator) {
        if (auto why = opts.validator(value)) {
          error = InvalidLine(*why);
          typed.clear();
          continue;
        }
      }
      term.Finish("? " + message + " " + value);
      return value;
    }
  }
}

Result<std::string> Password(const std::string& message, const std::string& help) {
  auto opened = Terminal::Open();
  if (!opened) return Fail(opened.error());
  Terminal& term = **opened;
  std::string typed;
  const std::string head = "? " + message + " " + (help.empty() ? "" : "[? for help] ");
  term.Render(head);
  for (;;) {
    auto key = term.ReadKey();
    if (!key) return Interrupted<std::string>(term, key.error());
    if (key->kind == Key::Rune && key->text == "?" && typed.empty() && !help.empty()) {
      // "?" as the first key shows the help above the question.
      term.Render("ⓘ " + help + "\n? " + message + " ");
    } else if (key->kind == Key::Rune) {
      typed += key->text;
    } else if (key->kind == Key::Backspace) {
      PopRune(typed);
    } else if (key->kind == Key::Enter) {
      term.Finish("? " + message + " ");
      return typed;
    }
  }
}

Error NameTheAnswer(const Error& e, const std::string& answer) {
  if (!e.Is(ErrNotTerminal)) return e;
  return Error(std::string(ErrNotTerminal.text) + "; use " + answer + " instead");
}

std::optional<std::string> MinLength1(const std::string& s) {
  if (s.empty()) return "value is too short. Min length is 1";
  return std::nullopt;
}

}  // namespace vx::prompt
