// Bytes for secrets (keys, nonces, OAuth state, request ids) from the
// kernel's random source. Without secure randomness nothing safe can be done,
// so a failing source ends the process with a message instead of handing out
// predictable bytes: this is the one rule for every caller.
#pragma once

#include <cstddef>
#include <string>

namespace vx {

void FillSecureRandom(void* out, size_t n);

// n secure random bytes as a string.
std::string SecureRandomBytes(size_t n);

}  // namespace vx
