// The deployment configuration file and the exports document are outside
// input: neither decoder may crash, and a decoded file must survive
// encoding and decoding again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oss/pkg/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)vx::oss::config::DecodeExports(text, "https://dash.example");
  auto cfg = vx::oss::config::Decode(text, "config");
  if (!cfg) return 0;
  auto again = vx::oss::config::Decode(vx::oss::config::Encode(*cfg), "config");
  if (!again || again->Contexts != cfg->Contexts || again->CurrentContext != cfg->CurrentContext) std::abort();
  return 0;
}
