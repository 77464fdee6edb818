#include "lib/prompt/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "lib/prompt/prompt.h"

namespace vx::prompt {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr const char kShowCursor[] = "\x1b[?25h";

// State the signal handler needs; only one terminal is open at a time.
struct termios g_saved;
int g_in = STDIN_FILENO;    // where keys come from
int g_out = STDOUT_FILENO;  // where the prompt is drawn
int g_tty = -1;             // /dev/tty when the prompt opened it
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_caught = 0;
int g_wake[2] = {-1, -1};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void OnSignal(int sig) {
  int saved_errno = errno;
  if (g_active) {
    ::tcsetattr(g_in, TCSANOW, &g_saved);
    (void)!::write(g_out, kShowCursor, sizeof kShowCursor - 1);
  }
  g_caught = sig;
  char c = 1;
  (void)!::write(g_wake[1], &c, 1);
  errno = saved_errno;
}

// Columns a line takes on screen: escape sequences take none.
size_t VisibleWidth(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
      ++i;
      if (i < s.size() && s[i] == '[')
        while (++i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) {
        }
      continue;
    }
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

int OpenControllingTerminal() {
  if (g_tty < 0) g_tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return g_tty;
}

void CloseControllingTerminal() {
  if (g_tty >= 0) ::close(g_tty);
  g_tty = -1;
}

// Keys come from standard input when it is a terminal, else from the
// controlling terminal. The prompt is drawn on standard output only when it
// is a terminal: a redirected standard output (`vx ... > f`, `$(vx ...)`)
// must receive the command's result and nothing else, so the prompt goes to
// standard error when that is a terminal, else to /dev/tty.
bool PickTerminal() {
  g_in = ::isatty(STDIN_FILENO) ? STDIN_FILENO : OpenControllingTerminal();
  if (g_in < 0) return false;
  if (::isatty(STDOUT_FILENO)) g_out = STDOUT_FILENO;
  else if (::isatty(STDERR_FILENO)) g_out = STDERR_FILENO;
  else g_out = OpenControllingTerminal();
  return g_out >= 0;
}

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::Open() {
  if (!PickTerminal() || ::tcgetattr(g_in, &g_saved) != 0) {
    CloseControllingTerminal();
    return Fail(ErrNotTerminal);
  }
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    CloseControllingTerminal();
    return Fail("creating prompt pipe failed");
  }
  char drain[16];
  while (::read(g_wake[0], drain, sizeof drain) > 0) {
  }
  g_caught = 0;

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &g_previous[i]);

  struct termios raw = g_saved;
  raw.c_lflag &= ~(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_active = 1;
  if (::tcsetattr(g_in, TCSANOW, &raw) != 0) {
    g_active = 0;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    CloseControllingTerminal();
    return Fail(ErrNotTerminal);
  }
  return std::unique_ptr<Terminal>(new Terminal());
}

Terminal::~Terminal() {
  ::tcsetattr(g_in, TCSANOW, &g_saved);
  g_active = 0;
  Write(kShowCursor);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  CloseControllingTerminal();
  // Hand a caught signal on to whoever handled it before the prompt.
  if (int sig = g_caught) {
    g_caught = 0;
    ::raise(sig);
  }
}

void Terminal::Write(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(g_out, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

int Terminal::Width() const {
  struct winsize ws {};
  if (::ioctl(g_out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

Result<Key> Terminal::ReadKey() {
  auto read_byte = [&](int timeout_ms, unsigned char* out) -> Result<bool> {
    struct pollfd fds[2] = {{g_in, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    for (;;) {
      int r = ::poll(fds, 2, timeout_ms);
      if (r < 0 && errno == EINTR) {
        if (g_caught) return Fail(ErrInterrupt);
        continue;
      }
      if (r < 0) return Fail("reading terminal failed");
      if (r == 0) return false;  // timed out
      if (fds[1].revents) return Fail(ErrInterrupt);
      ssize_t n = ::read(g_in, out, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail("EOF");
      return true;
    }
  };
  unsigned char c;
  auto got = read_byte(-1, &c);
  if (!got) return Fail(got.error());
  Key k;
  switch (c) {
    case 0x03: return Fail(ErrInterrupt);  // Ctrl-C
    case 0x04: return Fail("EOF");         // Ctrl-D
    case '\r':
    case '\n': k.kind = Key::Enter; return k;
    case 0x7f:
    case 0x08: k.kind = Key::Backspace; return k;
    case '\t': k.kind = Key::Tab; return k;
    case 0x0e: k.kind = Key::Down; return k;  // Ctrl-N
    case 0x10: k.kind = Key::Up; return k;    // Ctrl-P
    case 0x1b: {
      unsigned char b;
      auto more = read_byte(50, &b);
      if (!more) return Fail(more.error());
      if (!*more || (b != '[' && b != 'O')) return k;  // a lone Escape
      std::string seq;
      for (;;) {
        auto r = read_byte(50, &b);
        if (!r) return Fail(r.error());
        if (!*r) break;
        seq += static_cast<char>(b);
        if (b >= 0x40 && b <= 0x7e) break;
      }
      if (seq == "A") k.kind = Key::Up;
      else if (seq == "B") k.kind = Key::Down;
      else if (seq == "C") k.kind = Key::Right;
      else if (seq == "D") k.kind = Key::Left;
      return k;
    }
    default: break;
  }
  if (c < 0x20) return k;  // other control keys are ignored
  k.kind = Key::Rune;
  k.text = static_cast<char>(c);
  int follow = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  for (int i = 0; i < follow; ++i) {
    unsigned char b;
    auto r = read_byte(50, &b);
    if (!r) return Fail(r.error());
    if (!*r) break;
    k.text += static_cast<char>(b);
  }
  return k;
}

void Terminal::Render(const std::string& frame) {
  std::string out;
  if (rows_drawn_ > 0) {
    out += "\r";
    if (rows_drawn_ > 1) out += "\x1b[" + std::to_string(rows_drawn_ - 1) + "A";
  }
  out += "\x1b[J";
  int width = Width();
  int rows = 0;
  size_t start = 0;
  while (start <= frame.size()) {
    size_t end = frame.find('\n', start);
    std::string_view line(frame.data() + start, (end == std::string::npos ? frame.size() : end) - start);
    size_t w = VisibleWidth(line);
    rows += w == 0 ? 1 : static_cast<int>((w + width - 1) / width);
    out += line;
    if (end == std::string::npos) break;
    out += "\r\n";
    start = end + 1;
  }
  rows_drawn_ = rows;
  Write(out);
}

void Terminal::Finish(const std::string& final_line) {
  Render(final_line);
  Write("\r\n");
  rows_drawn_ = 0;
}

}  // namespace vx::prompt
