// Raw-mode access to the user's terminal, for the prompts: keys from standard
// input when it is a terminal, else from /dev/tty; drawing on standard output
// when it is a terminal, else on standard error when that is one, else on
// /dev/tty.
// While a Terminal is open, SIGINT, SIGTERM, SIGHUP and SIGQUIT restore the
// saved terminal state at once and end the prompt with ErrInterrupt; the
// signal is raised again for the previous handler when the Terminal closes.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace vx::prompt {

struct Key {
  enum Kind { Rune, Enter, Backspace, Up, Down, Left, Right, Tab, Other } kind = Other;
  std::string text;  // Rune: the character's UTF-8 bytes
};

class Terminal {
 public:
  // Fails with ErrNotTerminal only when there is no terminal at all.
  static Result<std::unique_ptr<Terminal>> Open();
  ~Terminal();

  // Next key; Ctrl-C or a signal give ErrInterrupt, end of input "EOF".
  Result<Key> ReadKey();
  void Write(std::string_view s);
  int Width() const;

  // Redraws the prompt's lines in place of the previous frame.
  void Render(const std::string& frame);
  // Ends the frame: the cursor moves to a new line below it.
  void Finish(const std::string& final_line);

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

 private:
  Terminal() = default;
  int rows_drawn_ = 0;
};

}  // namespace vx::prompt
