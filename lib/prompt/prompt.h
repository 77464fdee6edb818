// Interactive terminal prompts and the spinner. Every prompt asks on the
// user's terminal and never writes into a redirected standard output: keys
// come from standard input when it is a terminal, else from /dev/tty; the
// question is drawn on standard output when it is a terminal, else on
// standard error when that is one, else on /dev/tty. So `vx ... > f`,
// `X=$(vx ...)` and `vx ... < /dev/null` still ask in a terminal. Ctrl-C ends
// a prompt with the error "interrupt" (ErrInterrupt). Only with no terminal
// at all (no terminal on standard input and no controlling terminal) do they
// fail at once with ErrNotTerminal; callers name the flag that answers the
// question with NameTheAnswer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace vx::prompt {

inline const Sentinel ErrInterrupt{"interrupt"};
inline const Sentinel ErrNotTerminal{"cannot prompt: standard input is not a terminal"};

// Shows 7 options at a time; typing filters them (case-insensitive substring).
Result<std::string> Select(const std::string& message, const std::vector<std::string>& options,
                           const std::optional<std::string>& default_option = std::nullopt);

// For a prompt that a flag or argument can answer: ErrNotTerminal becomes
// "cannot prompt: standard input is not a terminal; use <answer> instead"
// (answer such as "--database"); other errors come back unchanged.
Error NameTheAnswer(const Error& e, const std::string& answer);

// y, yes, n, no in any case; Enter takes the default.
Result<bool> Confirm(const std::string& message, bool default_yes = true);

inline const Sentinel ErrCancelledByUser{"cancelled by user"};
// Asks with default yes; a no answer gives ErrCancelledByUser, a failed
// prompt its own error.
Status ConfirmOrCancel(const std::string& message);

struct InputOptions {
  std::optional<std::string> default_value = std::nullopt;
  // Returns an error message to re-ask with, or nullopt when the text is fine.
  std::function<std::optional<std::string>(const std::string&)> validator = nullptr;
};
Result<std::string> Input(const std::string& message, const InputOptions& opts = {});

// Hidden input: nothing is echoed. With a help text the question offers
// "[? for help]", and "?" as the first key shows the help.
Result<std::string> Password(const std::string& message, const std::string& help = "");

// A validator that requires at least one character.
std::optional<std::string> MinLength1(const std::string& s);

// Braille spinner frames at 100 ms on standard error, with a suffix text.
struct SpinnerStyle {
  std::string frame_colour;  // an SGR sequence for the frame ("\x1b[32m"), "" for none
  bool separator = true;     // a blank between the frame and the suffix
};
class Spinner {
 public:
  explicit Spinner(std::string suffix = "", SpinnerStyle style = {});
  ~Spinner();
  void Start();
  void Stop();
  void SetSuffix(std::string suffix);
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace vx::prompt
