// Parses arbitrary text as a JWE compact token and, when it parses, tries to
// decrypt it (iteration counts are capped so each input stays fast).
#include <cstdint>
#include <string_view>

#include "lib/keyring/jwe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = vx::keyring::jwe::Parse(text, /*max_count=*/16);
  if (c) (void)vx::keyring::jwe::DecryptWithPassphrase(*c, "fuzz");
  return 0;
}
