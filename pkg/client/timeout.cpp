#include "pkg/client/timeout.h"

#include <charconv>

#include "internal/build/build.h"
#include "lib/base/files.h"

namespace vx::client {

std::optional<std::chrono::seconds> ParseRequestTimeout(const std::string& value) {
  long long secs = 0;
  const char* end = value.data() + value.size();
  auto [p, ec] = std::from_chars(value.data(), end, secs);
  if (value.empty() || ec != std::errc() || p != end || secs < 0 || secs > 24 * 3600 * 365) return std::nullopt;
  return std::chrono::seconds(secs);
}

std::chrono::milliseconds RequestTimeout() {
  if (HasEnv("VX_REQUEST_TIMEOUT"))
    if (auto secs = ParseRequestTimeout(Getenv("VX_REQUEST_TIMEOUT"))) return *secs;
  return std::chrono::seconds(build::DefaultRequestTimeoutSeconds());
}

}  // namespace vx::client
