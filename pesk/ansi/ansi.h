// ANSI colour sequences and the terminal checks that decide whether to use
// them.
#pragma once

#include <string>
#include <string_view>

namespace vx::pesk::ansi {

inline constexpr std::string_view kReset = "\x1b[0m";

// The escape sequence for a colour name of the form
// foreground[+attributes][:background[+attributes]], for example "red",
// "black+h", "240", "white+bu:blue". "reset" gives kReset; "" and "off"
// give nothing. Attributes: b bold, d dim, B blink, u underline, i inverse,
// s strike-through, h high intensity.
std::string ColorCode(std::string_view colour);

// True when the descriptor is a terminal.
bool IsTerminal(int fd);

// The no-colour decision: NO_COLOR present (any value, even empty), TERM is
// "dumb", or standard output is not a terminal.
bool NoColorFromEnvironment();

}  // namespace vx::pesk::ansi
