// The console layer of the stack deployer: colour wrappers, the terminal's
// width, and counting and erasing the rows a text occupies on standard
// output.
//
// The console state is read once: is-console holds when standard output is
// a terminal and TERM is not "dumb"; control sequences are then supported.
// With output redirected no control sequence and no colour is written.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vx::stackdeploy::console {

bool IsConsole();
bool ANSISupport();
// Width of the console in columns; 0 when standard output is no console.
int Size();

// Colour wrappers: the text in SGR colour on a console (unless NO_COLOR is
// set), the plain text otherwise.
std::string Blue(std::string_view s);       // 34
std::string Cyan(std::string_view s);       // 36
std::string Green(std::string_view s);      // 32
std::string Grey(std::string_view s);       // 90
std::string BrightRed(std::string_view s);  // 91
std::string Yellow(std::string_view s);     // 33
std::string Default(std::string_view s);    // 39

// Terminal rows the text takes: SGR sequences removed, each line
// ceil(chars / width) rows and at least 1; a final line break counts the row
// the cursor stands on. 0 for an empty text or without a console.
int CountLines(std::string_view s);
// ESC[G ESC[K with control sequences, a line break otherwise.
void ClearLine();
// n rows erased upwards from the cursor's row; nothing without a console.
void ClearLines(int n);

// Writes to standard output and flushes.
void Write(std::string_view s);

// Replaces the console state and the output sink (tests).
struct State {
  bool is_console = false;
  bool ansi = false;
  bool colour = false;
  int width = 0;
  std::function<void(std::string_view)> out;  // none: standard output
};
void SetStateForTest(State s);
State CurrentState();

}  // namespace vx::stackdeploy::console
