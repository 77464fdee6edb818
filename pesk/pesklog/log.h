// The console logging library: one process-wide logger with an atomic level
// and message functions that each write one line to standard error.
//
//   pesk::Infof("proxying request to %s", url);
//   pesk::Infow("connected", "peer", id, "attempt", 3);
//   pesk::Successf("Successfully logged in");
//
// Formats use Go-style verbs (%s %d %v %q %+v %x %t %f ...). Arguments are
// converted to Arg; entries below the level are dropped before formatting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.h"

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
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Arg(T i) : v_(static_cast<int64_t>(i)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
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
// One value in Go's %v form.
std::string FormatValue(const Arg& a);

// Level control.
std::atomic<int32_t>& SharedLevel();
bool Enabled(Level l);
void SetLevel(Level l);
Level GetLevel();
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
void WriteEntry(Entry e);

namespace detail {
template <class... A>
std::vector<Arg> Args(const A&... a) {
  return std::vector<Arg>{Arg(a)...};
}
template <class... A>
std::vector<Field> Fields(const A&... kv) {
  std::vector<Arg> flat{Arg(kv)...};
  std::vector<Field> out;
  for (size_t i = 0; i + 1 < flat.size(); i += 2) out.push_back({FormatValue(flat[i]), flat[i + 1]});
  if (flat.size() % 2 == 1) out.push_back({"!BADKEY", flat.back()});
  return out;
}
inline void Emit(Level l, std::string_view logger, std::string msg, std::vector<Field> f = {}) {
  WriteEntry(Entry{l, logger, std::move(msg), std::move(f)});
}
}  // namespace detail

#define VX_PESK_PLAIN(NAME, LEVEL, LOGGER)                                                   \
  template <class... A>                                                                      \
  void NAME(const A&... a) {                                                                 \
    if (Enabled(LEVEL)) detail::Emit(LEVEL, LOGGER, Sprint(detail::Args(a...)));             \
  }                                                                                          \
  template <class... A>                                                                      \
  void NAME##f(std::string_view format, const A&... a) {                                     \
    if (!Enabled(LEVEL)) return;                                                             \
    if constexpr (sizeof...(A) == 0) detail::Emit(LEVEL, LOGGER, std::string(format));       \
    else detail::Emit(LEVEL, LOGGER, Sprintf(format, detail::Args(a...)));                   \
  }

VX_PESK_PLAIN(Info, Level::Info, "")
VX_PESK_PLAIN(Success, Level::Info, kSuccess)
VX_PESK_PLAIN(Warn, Level::Warn, "")
VX_PESK_PLAIN(Error, Level::Error, "")
VX_PESK_PLAIN(Debug, Level::Debug, "")
VX_PESK_PLAIN(Log, Level::Info, kNoPrefix)
#undef VX_PESK_PLAIN

template <class... A>
void Logln(const A&... a) {
  if (Enabled(Level::Info)) detail::Emit(Level::Info, kNoPrefix, Sprintln(detail::Args(a...)));
}

#define VX_PESK_W(NAME, LEVEL)                                                               \
  template <class... A>                                                                      \
  void NAME(std::string_view msg, const A&... kv) {                                          \
    if (Enabled(LEVEL)) detail::Emit(LEVEL, "", std::string(msg), detail::Fields(kv...));    \
  }
VX_PESK_W(Infow, Level::Info)
VX_PESK_W(Warnw, Level::Warn)
VX_PESK_W(Errorw, Level::Error)
VX_PESK_W(Debugw, Level::Debug)
#undef VX_PESK_W

}  // namespace vx::pesk
