// Decodes arbitrary text as the configuration file; what decodes must encode
// to TOML that decodes to the same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/cliconfig/cliconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = vx::cliconfig::Decode(std::string(reinterpret_cast<const char*>(data), size), "fuzz.toml");
  if (!cfg) return 0;
  auto again = vx::cliconfig::Decode(vx::cliconfig::Encode(*cfg), "again.toml");
  if (!again || !(*again == *cfg)) std::abort();
  return 0;
}
