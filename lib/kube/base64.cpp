#include "lib/kube/base64.h"

#include <cstdint>

#include "lib/base/base64.h"

namespace vx::kube {

std::optional<std::string> Base64Decode(std::string_view in) {
  Base64Bytes out;
  int pad = 0;
  for (char c : in) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad > 0) return std::nullopt;  // data after padding
    int v = Base64DigitValue(c, Base64Alphabet::kStandard);
    if (v < 0) return std::nullopt;
    out.Add(v);
  }
  if (pad > 2 || out.StrayDigit()) return std::nullopt;
  return out.Take();
}

std::string Base64Encode(std::string_view in) { return vx::Base64Encode(in); }

}  // namespace vx::kube
