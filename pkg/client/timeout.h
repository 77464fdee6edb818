// How long one call to the service may take: a stalled REST API or relay
// must not leave a command, or the worker's loop, waiting for ever.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vx::client {

// $VX_REQUEST_TIMEOUT in whole seconds when it is a number (0: no limit),
// else the build's default (30 s).
std::chrono::milliseconds RequestTimeout();

// The seconds of a VX_REQUEST_TIMEOUT value; none when it is no number >= 0.
std::optional<std::chrono::seconds> ParseRequestTimeout(const std::string& value);

}  // namespace vx::client
