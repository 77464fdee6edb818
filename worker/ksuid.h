// KSUIDs: 4 bytes of big-endian seconds since 1400000000 (Unix time), then
// 16 random bytes; text is 27 base-62 characters (0-9, A-Z, a-z).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "lib/base/error.h"

namespace vx::worker {

using KsuidBytes = std::array<uint8_t, 20>;

inline constexpr int64_t kKsuidEpoch = 1400000000;

// The 27-character text form of the 20 bytes.
std::string KsuidText(const KsuidBytes& b);
// A new KSUID for the given time, with payload from the secure random source.
Result<std::string> NewKsuid(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vx::worker
