// The relay URL as the worker reads it (--relay-url, VX_RELAY_URL).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "worker/base_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  auto base = vx::worker::ParseBaseURL(url);
  if (base && base->text.compare(0, base->scheme.size() + 1, base->scheme + ":") != 0) std::abort();
  return 0;
}
