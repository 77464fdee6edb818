// Provisional implementation; the console encoder and Go-style formatter
// are completed in their own files.
#include "pesk/pesklog/log.h"

#include <unistd.h>

#include <mutex>
#include <shared_mutex>

namespace vx::pesk {

std::atomic<int32_t>& SharedLevel() {
  static std::atomic<int32_t> level{0};
  return level;
}
bool Enabled(Level l) { return static_cast<int32_t>(l) >= SharedLevel().load(std::memory_order_relaxed); }
void SetLevel(Level l) { SharedLevel().store(static_cast<int32_t>(l)); }
Level GetLevel() { return static_cast<Level>(SharedLevel().load()); }

std::string FormatValue(const Arg& a) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) return v;
        else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) return std::to_string(v);
        else if constexpr (std::is_same_v<T, double>) return std::to_string(v);
        else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, vx::Error>) return v.Text();
        else if constexpr (std::is_same_v<T, Redacted>) return "[redacted]";
        else return "";
      },
      a.value());
}

std::string Sprint(const std::vector<Arg>& args) {
  std::string out;
  for (auto& a : args) out += FormatValue(a);
  return out;
}
std::string Sprintln(const std::vector<Arg>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) out += (i ? " " : "") + FormatValue(args[i]);
  return out;
}
std::string Sprintf(std::string_view f, const std::vector<Arg>& args) {
  std::string out;
  size_t ai = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 >= f.size()) { out += f[i]; continue; }
    char c = f[++i];
    if (c == '%') { out += '%'; continue; }
    if (c == '+') c = f[++i];
    out += ai < args.size() ? (c == 'q' ? "\"" + FormatValue(args[ai]) + "\"" : FormatValue(args[ai])) : "%!" + std::string(1, c) + "(MISSING)";
    ++ai;
  }
  return out;
}

bool ParseLevel(std::string_view name, Level* out) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, Level> names[] = {{"debug", Level::Debug}, {"info", Level::Info}, {"", Level::Info},
      {"warn", Level::Warn}, {"error", Level::Error}, {"dpanic", Level::DPanic}, {"panic", Level::Panic}, {"fatal", Level::Fatal}};
  for (auto& [s, l] : names) if (n == s) { *out = l; return true; }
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
  for (auto& n : names) {
    const char* v = std::getenv(n.c_str());
    Level l;
    if (ParseLevel(v ? v : "", &l)) return SetLevelFromString(v ? v : "");
  }
  return [] {};
}

namespace {
class PlainLogger : public Logger {
 public:
  void Write(const Entry& e) override {
    std::string line;
    if (e.logger == kSuccess) line = "[✔] ";
    else if (e.logger != kNoPrefix) {
      static const char* sym[] = {"DEBUG", "i", "!", "✘", "DPANIC", "PANIC", "FATAL"};
      line = std::string("[") + sym[static_cast<int>(e.level) + 1] + "] ";
    }
    line += e.message;
    if (!e.fields.empty()) line += "  ";
    for (auto& f : e.fields) line += "\t" + f.key + ":" + FormatValue(f.value);
    line += "\n";
    (void)!::write(2, line.data(), line.size());
  }
};
std::shared_mutex g_mu;
std::shared_ptr<Logger>& Global() {
  static std::shared_ptr<Logger> g = std::make_shared<PlainLogger>();
  return g;
}
}  // namespace

std::function<void()> ReplaceGlobals(std::shared_ptr<Logger> l) {
  std::unique_lock lk(g_mu);
  auto prev = Global();
  Global() = std::move(l);
  return [prev] { std::unique_lock lk(g_mu); Global() = prev; };
}
void WriteEntry(Entry e) {
  std::shared_ptr<Logger> l;
  {
    std::shared_lock lk(g_mu);
    l = Global();
  }
  l->Write(e);
}

}  // namespace vx::pesk
