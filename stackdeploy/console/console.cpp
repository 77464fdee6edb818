#include "stackdeploy/console/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <regex>

namespace vx::stackdeploy::console {

namespace {

State Detect() {
  State s;
  const char* term = std::getenv("TERM");
  s.is_console = ::isatty(STDOUT_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
  s.ansi = s.is_console;
  s.colour = s.is_console && std::getenv("NO_COLOR") == nullptr;
  s.width = -1;  // asked on each use: the console may be resized
  return s;
}

// Never destroyed: the indicator's ticker may still read them while the
// process exits.
std::mutex& StateMu() {
  static auto* mu = new std::mutex;
  return *mu;
}

State& Shared() {
  static auto* s = new State(Detect());
  return *s;
}

std::mutex& WriteMu() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::string Sgr(std::string_view code, std::string_view s) {
  if (!CurrentState().colour) return std::string(s);
  std::string out = "\x1b[";
  out += code;
  out += 'm';
  out += s;
  out += "\x1b[0m";
  return out;
}

// Characters of a UTF-8 text (continuation bytes not counted).
size_t Chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

State CurrentState() {
  std::lock_guard lk(StateMu());
  return Shared();
}

void SetStateForTest(State s) {
  std::lock_guard lk(StateMu());
  Shared() = std::move(s);
}

bool IsConsole() { return CurrentState().is_console; }
bool ANSISupport() { return CurrentState().ansi; }

int Size() {
  State s = CurrentState();
  if (!s.is_console) return 0;
  if (s.width >= 0) return s.width;
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

std::string Blue(std::string_view s) { return Sgr("34", s); }
std::string Cyan(std::string_view s) { return Sgr("36", s); }
std::string Green(std::string_view s) { return Sgr("32", s); }
std::string Grey(std::string_view s) { return Sgr("90", s); }
std::string BrightRed(std::string_view s) { return Sgr("91", s); }
std::string Yellow(std::string_view s) { return Sgr("33", s); }
std::string Default(std::string_view s) { return Sgr("39", s); }

int CountLines(std::string_view text) {
  static const std::regex sgr("\x1b\\[[0-9;?]+m");
  std::string plain = std::regex_replace(std::string(text), sgr, "");
  if (plain.empty()) return 0;
  int width = Size();
  if (width <= 0) return 0;
  int rows = 0;
  size_t start = 0;
  for (;;) {
    size_t nl = plain.find('\n', start);
    std::string_view piece =
        std::string_view(plain).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    size_t chars = Chars(piece);
    rows += chars == 0 ? 1 : static_cast<int>((chars + width - 1) / width);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return rows;
}

void Write(std::string_view s) {
  if (s.empty()) return;
  std::function<void(std::string_view)> out = CurrentState().out;
  std::lock_guard lk(WriteMu());
  if (out) {
    out(s);
    return;
  }
  std::cout << s;
  std::cout.flush();
}

void ClearLine() {
  State s = CurrentState();
  if (s.is_console && s.ansi) Write("\x1b[G\x1b[K");
  else Write("\n");
}

void ClearLines(int n) {
  State s = CurrentState();
  if (!s.is_console) return;
  for (int i = 0; i < n; ++i) {
    ClearLine();
    if (i < n - 1 && s.ansi) Write("\x1b[F");
  }
}

}  // namespace vx::stackdeploy::console
