// Durations as operators write them on command lines: "10s", "500ms",
// "1m30s", "2h"; a bare "0" is zero.
#pragma once

#include <chrono>
#include <string>

#include "lib/base/error.h"

namespace vx {

Result<std::chrono::nanoseconds> ParseDuration(const std::string& text);

}  // namespace vx
