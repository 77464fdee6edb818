#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/http/server.h"
#include "lib/http/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)vx::http::ParseRequestHead(in);
  (void)vx::http::ParseURL(in);
  (void)vx::http::Values::Parse(in);
  return 0;
}
