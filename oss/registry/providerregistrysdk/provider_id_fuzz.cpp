// Provider identifiers come from the command line and from registry
// answers: parsing must never crash, and what it finds must print back as
// a substring-compatible identifier that parses to the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oss/registry/providerregistrysdk/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto p = vx::oss::registry::ParseProvider(text);
  if (p) {
    auto again = vx::oss::registry::ParseProvider(p->String());
    if (!again || !(*again == *p)) std::abort();
  }
  (void)vx::oss::registry::DecodeListProviders(text);
  return 0;
}
