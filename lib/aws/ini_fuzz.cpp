// The shared config and credentials file parser on arbitrary bytes, with the
// profile index built from its sections.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/aws/ini.h"
#include "lib/aws/shared_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = vx::aws::ParseIni(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
  if (!f) return 0;
  vx::aws::SharedConfig sc;
  sc.config = *f;
  sc.credentials = *f;
  vx::aws::IndexConfigSections(sc);
  for (const auto& [name, s] : sc.profiles) {
    (void)s.GetNested("s3", "addressing_style");
    (void)sc.FindProfile(name);
  }
  return 0;
}
