// Where the host's own log lines go (the host, its connections and their
// yamux sessions); called on the host's executor. Empty: nothing is logged.
#pragma once

#include <fmt/format.h>
#include <functional>
#include <string>
#include <utility>

namespace vx::p2p {

enum class LogLevel { Debug, Info, Warn, Error };
using LogSink = std::function<void(LogLevel, const std::string&)>;

template <class... A>
void Logf(const LogSink& log, LogLevel level, fmt::format_string<A...> f, A&&... args) {
  if (log) log(level, fmt::format(f, std::forward<A>(args)...));
}

}  // namespace vx::p2p
