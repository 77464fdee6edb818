// Where the host's own log lines go (the host, its connections and their
// yamux sessions); called on the host's executor. Empty: nothing is logged.
#pragma once

#include <functional>
#include <string>

namespace vx::p2p {

enum class LogLevel { Debug, Info, Warn, Error };
using LogSink = std::function<void(LogLevel, const std::string&)>;

}  // namespace vx::p2p
