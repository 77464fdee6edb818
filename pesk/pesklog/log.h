// The console logging library: one process-wide logger with an atomic level
// and message functions that each write one line to standard error.
//
//   pesk::Infof("proxying request to %s", url);
//   pesk::Infow("connected", "peer", id, "attempt", 3);
//   pesk::Successf("Successfully logged in");
//
// Formats use Go-style verbs (%s %d %v %q %+v %x %t %f ...). Arguments are
// converted to Arg; entries below the level are dropped before formatting.
// Every message function records its caller's file and line, which the
// production JSON logger prints as `caller`.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.h"

namespace vx {
class Clock;
}

namespace vx::pesk {

enum class Level : int32_t { Debug = -1, Info = 0, Warn = 1, Error = 2, DPanic = 3, Panic = 4, Fatal = 5 };

// A byte array (printed as a hex dump in fields).
struct Bytes {
  std::vector<uint8_t> data;
};
// A value printed as "[redacted]": wrap tokens and passwords in it.
struct Redacted {};

class Arg;
using ArgList = std::vector<Arg>;
// Ordered key/value pairs (printed as {k:v,...} in fields).
using ArgObject = std::vector<std::pair<std::string, Arg>>;

class Arg {
 public:
  using Duration = std::chrono::nanoseconds;
  using Time = std::chrono::system_clock::time_point;
  using Value = std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool, Duration, Time, Bytes,
                             std::shared_ptr<const ArgList>, std::shared_ptr<const ArgObject>, vx::Error, Redacted>;

  Arg() = default;
  Arg(const char* s) : v_(std::string(s ? s : "")) {}
  Arg(std::string s) : v_(std::move(s)) {}
  Arg(std::string_view s) : v_(std::string(s)) {}
  Arg(bool b) : v_(b) {}
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Arg(T i) : v_(static_cast<int64_t>(i)) {}
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  Arg(T i) : v_(static_cast<uint64_t>(i)) {}
  template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  Arg(T d) : v_(static_cast<double>(d)) {}
  template <class R, class P>
  Arg(std::chrono::duration<R, P> d) : v_(std::chrono::duration_cast<Duration>(d)) {}
  Arg(Time t) : v_(t) {}
  Arg(Bytes b) : v_(std::move(b)) {}
  Arg(vx::Error e) : v_(std::move(e)) {}
  Arg(Redacted r) : v_(r) {}
  Arg(ArgList l) : v_(std::make_shared<const ArgList>(std::move(l))) {}
  Arg(ArgObject o) : v_(std::make_shared<const ArgObject>(std::move(o))) {}
  Arg(const std::vector<std::string>& l) : v_(std::make_shared<const ArgList>(l.begin(), l.end())) {}

  const Value& value() const { return v_; }

 private:
  Value v_;
};

struct Field {
  std::string key;
  Arg value;
};

// Go-style formatting, usable on its own (fmt.Sprintf / Sprint / Sprintln).
std::string Sprintf(std::string_view format, const std::vector<Arg>& args);
std::string Sprint(const std::vector<Arg>& args);
std::string Sprintln(const std::vector<Arg>& args);  // blanks between, no newline
template <class... A>
std::string Sprintf(std::string_view format, const A&... a) {
  return Sprintf(format, std::vector<Arg>{Arg(a)...});
}
// One value in Go's %v form.
std::string FormatValue(const Arg& a);
// A duration in Go's text form: "1m30s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// Level control.
std::atomic<int32_t>& SharedLevel();
bool Enabled(Level l);
void SetLevel(Level l);
Level GetLevel();
// Lower-case name: "debug", "info", ...; "Level(N)" for others.
std::string LevelName(Level l);
// Parses debug/info/warn/error/dpanic/panic/fatal in any case; "" is info.
bool ParseLevel(std::string_view name, Level* out);
// Sets the level from the first variable that parses; returns a restorer.
std::function<void()> SetLevelFromEnv(const std::vector<std::string>& names);
std::function<void()> SetLevelFromString(std::string_view name);

// Reserved logger names.
inline constexpr std::string_view kNoPrefix = "pesk.noprefix";
inline constexpr std::string_view kSuccess = "pesk.success";

// One entry as the message functions hand it to the installed logger.
struct Entry {
  Level level;
  std::string_view logger;  // "", kNoPrefix or kSuccess
  std::string message;
  std::vector<Field> fields;
  const char* file = nullptr;
  int line = 0;
};

// A sink for entries; the console logger is the default, the production
// JSON logger replaces it when the worker runs outside "local".
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Write(const Entry& e) = 0;
};
// Installs a logger; returns a function that reinstalls the previous one.
std::function<void()> ReplaceGlobals(std::shared_ptr<Logger> l);
// The installed logger.
std::shared_ptr<Logger> G();
void WriteEntry(Entry e);

// Where a logger writes its lines: each Write is one complete line, written
// with one write call so that concurrent lines never interleave.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view line) = 0;
  // The line of an entry at `level`: writers that can file lines by
  // priority do so, the others just write it.
  virtual void WriteLine(Level, std::string_view line) { Write(line); }
};
// Standard error (or any descriptor); write errors are ignored. When the
// descriptor is the journal stream systemd gave the service (JOURNAL_STREAM),
// each line starts with its syslog priority, "<3>" for an error, so that
// `journalctl -p` finds it.
std::shared_ptr<Writer> FdWriter(int fd);

// Console logger construction (the default logger is built this way).
struct ConsoleOptions {
  std::shared_ptr<Writer> writer;  // default: standard error
  const bool* no_color = nullptr;  // default: colour on
};
using ConsoleOption = std::function<void(ConsoleOptions&)>;
ConsoleOption WithWriter(std::shared_ptr<Writer> w);
ConsoleOption WithNoColor(const bool* no_color);
std::shared_ptr<Logger> New(std::atomic<int32_t>* level, const std::vector<ConsoleOption>& opts = {});

// The process-wide no-colour switch, decided once at start-up (NO_COLOR,
// TERM=dumb, standard output not a terminal).
const bool* NoColor();

// The production logger: one JSON object per line with level, ts, caller,
// msg (and stacktrace at error and above), sampled per second: the first 100
// entries of one level and message, then every 100th.
struct ProductionOptions {
  std::shared_ptr<Writer> writer;    // default: standard error
  const vx::Clock* clock = nullptr;  // default: the system clock
};
Result<std::shared_ptr<Logger>> NewProduction(std::atomic<int32_t>* level, ProductionOptions opts = {});

namespace detail {
// The first plain argument of a message function, carrying the caller's
// location; the value is converted to Arg only when the level is enabled.
struct FirstArg {
  template <class T>
  FirstArg(const T& v, std::source_location loc = std::source_location::current())
      : ptr(&v), make(&Make<T>), where(loc) {}
  Arg Get() const { return make(ptr); }
  const void* ptr;
  Arg (*make)(const void*);
  std::source_location where;

 private:
  template <class T>
  static Arg Make(const void* p) {
    return Arg(*static_cast<const T*>(p));
  }
};
// A format or message text, carrying the caller's location.
struct Text {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  Text(const S& s, std::source_location loc = std::source_location::current()) : text(s), where(loc) {}
  std::string_view text;
  std::source_location where;
};

template <class... A>
std::vector<Arg> Args(const A&... a) {
  return std::vector<Arg>{Arg(a)...};
}
template <class... A>
std::vector<Arg> ArgsWithFirst(const FirstArg& first, const A&... a) {
  return std::vector<Arg>{first.Get(), Arg(a)...};
}
template <class... A>
std::vector<Field> Fields(const A&... kv) {
  std::vector<Arg> flat{Arg(kv)...};
  std::vector<Field> out;
  for (size_t i = 0; i + 1 < flat.size(); i += 2) out.push_back({FormatValue(flat[i]), flat[i + 1]});
  if (flat.size() % 2 == 1) out.push_back({"!BADKEY", flat.back()});
  return out;
}
void Emit(Level l, std::string_view logger, std::string msg, std::vector<Field> f, const std::source_location& where);
inline void Emit(Level l, std::string_view logger, std::string msg, std::vector<Field> f = {}) {
  WriteEntry(Entry{l, logger, std::move(msg), std::move(f)});
}
}  // namespace detail

// Non-template forms for callers that hold their arguments as a list (the
// CLI errors' deferred messages).
void LogArgs(Level l, std::string_view logger, const std::vector<Arg>& args,
             std::source_location where = std::source_location::current());
void LogFormat(Level l, std::string_view logger, std::string_view format, const std::vector<Arg>& args,
               std::source_location where = std::source_location::current());

#define VX_PESK_PLAIN(NAME, LEVEL, LOGGER)                                                                        \
  inline void NAME(std::source_location where = std::source_location::current()) {                                \
    if (Enabled(LEVEL)) detail::Emit(LEVEL, LOGGER, std::string(), {}, where);                                    \
  }                                                                                                               \
  template <class... A>                                                                                           \
  void NAME(detail::FirstArg first, const A&... a) {                                                              \
    if (Enabled(LEVEL)) detail::Emit(LEVEL, LOGGER, Sprint(detail::ArgsWithFirst(first, a...)), {}, first.where); \
  }                                                                                                               \
  template <class... A>                                                                                           \
  void NAME##f(detail::Text format, const A&... a) {                                                              \
    if (!Enabled(LEVEL)) return;                                                                                  \
    if constexpr (sizeof...(A) == 0) detail::Emit(LEVEL, LOGGER, std::string(format.text), {}, format.where);     \
    else detail::Emit(LEVEL, LOGGER, Sprintf(format.text, detail::Args(a...)), {}, format.where);                 \
  }

VX_PESK_PLAIN(Info, Level::Info, "")
VX_PESK_PLAIN(Success, Level::Info, kSuccess)
VX_PESK_PLAIN(Warn, Level::Warn, "")
VX_PESK_PLAIN(Error, Level::Error, "")
VX_PESK_PLAIN(Debug, Level::Debug, "")
VX_PESK_PLAIN(Log, Level::Info, kNoPrefix)
#undef VX_PESK_PLAIN

inline void Logln(std::source_location where = std::source_location::current()) {
  if (Enabled(Level::Info)) detail::Emit(Level::Info, kNoPrefix, std::string(), {}, where);
}
template <class... A>
void Logln(detail::FirstArg first, const A&... a) {
  if (Enabled(Level::Info))
    detail::Emit(Level::Info, kNoPrefix, Sprintln(detail::ArgsWithFirst(first, a...)), {}, first.where);
}

#define VX_PESK_W(NAME, LEVEL)                                                                            \
  template <class... A>                                                                                   \
  void NAME(detail::Text msg, const A&... kv) {                                                           \
    if (Enabled(LEVEL)) detail::Emit(LEVEL, "", std::string(msg.text), detail::Fields(kv...), msg.where); \
  }
VX_PESK_W(Infow, Level::Info)
VX_PESK_W(Warnw, Level::Warn)
VX_PESK_W(Errorw, Level::Error)
VX_PESK_W(Debugw, Level::Debug)
#undef VX_PESK_W

}  // namespace vx::pesk
