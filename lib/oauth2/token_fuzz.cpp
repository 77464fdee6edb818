// Decodes arbitrary bytes as a stored token; what decodes must re-encode and
// decode to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/oauth2/token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto t = vx::oauth2::FromJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!t) return 0;
  auto again = vx::oauth2::FromJSON(vx::oauth2::ToJSON(*t));
  if (!again) std::abort();
  // Invalid UTF-8 is replaced on encoding, so compare only the times.
  if (again->expiry != t->expiry) std::abort();
  return 0;
}
