// The shared level and the functions that set it from text.
#include <cctype>
#include <cstdlib>

#include "pesk/pesklog/log.h"

namespace vx::pesk {

std::atomic<int32_t>& SharedLevel() {
  static std::atomic<int32_t> level{static_cast<int32_t>(Level::Info)};
  return level;
}
bool Enabled(Level l) { return static_cast<int32_t>(l) >= SharedLevel().load(std::memory_order_relaxed); }
void SetLevel(Level l) { SharedLevel().store(static_cast<int32_t>(l)); }
Level GetLevel() { return static_cast<Level>(SharedLevel().load()); }

std::string LevelName(Level l) {
  switch (l) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::DPanic: return "dpanic";
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
  }
  return "Level(" + std::to_string(static_cast<int>(l)) + ")";
}

bool ParseLevel(std::string_view name, Level* out) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"debug", Level::Debug}, {"info", Level::Info},     {"", Level::Info},       {"warn", Level::Warn},
      {"error", Level::Error}, {"dpanic", Level::DPanic}, {"panic", Level::Panic}, {"fatal", Level::Fatal},
  };
  for (auto& [s, l] : kNames) {
    if (n == s) {
      *out = l;
      return true;
    }
  }
  return false;
}

std::function<void()> SetLevelFromString(std::string_view name) {
  Level l;
  if (!ParseLevel(name, &l)) return [] {};
  Level prev = GetLevel();
  SetLevel(l);
  return [prev] { SetLevel(prev); };
}

std::function<void()> SetLevelFromEnv(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    const char* v = std::getenv(n.c_str());
    Level l;
    if (ParseLevel(v ? v : "", &l)) return SetLevelFromString(v ? v : "");
  }
  return [] {};
}

}  // namespace vx::pesk
