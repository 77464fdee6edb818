// The .env parser takes whatever file sits in the working directory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/dotenv/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::dotenv::ParseDotEnv(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
