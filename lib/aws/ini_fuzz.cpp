// The shared config and credentials file parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/aws/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = vx::aws::ParseIni(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
  if (f)
    for (const auto& [name, s] : f->sections) (void)s.GetNested("s3", "addressing_style");
  return 0;
}
