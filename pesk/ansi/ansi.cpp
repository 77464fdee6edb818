#include "pesk/ansi/ansi.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vx::pesk::ansi {
namespace {

int ColorIndex(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kColors[] = {
      {"black", 0},   {"red", 1},  {"green", 2}, {"yellow", 3},  {"blue", 4},
      {"magenta", 5}, {"cyan", 6}, {"white", 7}, {"default", 9},
  };
  for (auto& [n, i] : kColors)
    if (n == name) return i;
  return 0;
}

bool IsNumber(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Splits "color+attrs" into its two parts.
void SplitStyle(std::string_view part, std::string_view* color, std::string_view* attrs) {
  size_t plus = part.find('+');
  *color = part.substr(0, plus);
  *attrs = plus == std::string_view::npos ? std::string_view() : part.substr(plus + 1);
}

}  // namespace

std::string ColorCode(std::string_view colour) {
  if (colour == "reset") return std::string(kReset);
  if (colour.empty() || colour == "off") return {};
  std::string_view fg = colour, bg;
  bool hasBg = false;
  if (size_t colon = colour.find(':'); colon != std::string_view::npos) {
    fg = colour.substr(0, colon);
    bg = colour.substr(colon + 1);
    hasBg = true;
  }
  std::string_view fgColor, fgAttrs, bgColor, bgAttrs;
  SplitStyle(fg, &fgColor, &fgAttrs);
  SplitStyle(bg, &bgColor, &bgAttrs);

  std::string code = "\x1b[0;";
  auto has = [](std::string_view attrs, char c) { return attrs.find(c) != std::string_view::npos; };
  static constexpr std::pair<char, std::string_view> kAttrs[] = {
      {'b', "1;"}, {'d', "2;"}, {'B', "5;"}, {'u', "4;"}, {'i', "7;"}, {'s', "9;"},
  };
  for (auto& [c, sgr] : kAttrs)
    if (has(fgAttrs, c)) code += sgr;
  if (!fgColor.empty()) {
    if (IsNumber(fgColor)) {
      code += "38;5;" + std::string(fgColor) + ";";
    } else {
      code += std::to_string(ColorIndex(fgColor) + (has(fgAttrs, 'h') ? 90 : 30)) + ";";
    }
  }
  if (hasBg && !bgColor.empty()) {
    if (IsNumber(bgColor)) {
      code += "48;5;" + std::string(bgColor) + ";";
    } else {
      code += std::to_string(ColorIndex(bgColor) + (has(bgAttrs, 'h') ? 100 : 40)) + ";";
    }
  }
  code.back() = 'm';
  return code;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool NoColorFromEnvironment() {
  if (std::getenv("NO_COLOR") != nullptr) return true;
  if (const char* term = std::getenv("TERM"); term && std::strcmp(term, "dumb") == 0) return true;
  return !IsTerminal(STDOUT_FILENO);
}

}  // namespace vx::pesk::ansi
