#include "lib/base/duration.h"

#include <cctype>
#include <cstdint>
#include <limits>

namespace vx {

Result<std::chrono::nanoseconds> ParseDuration(const std::string& text) {
  auto bad = [&] { return Fail("invalid duration \"" + text + "\": want a number and a unit, such as 10s or 1m30s"); };
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return bad();
  int64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    int64_t n = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (n > std::numeric_limits<int64_t>::max() / 10) return bad();
      n = n * 10 + (text[i++] - '0');
    }
    if (i == start) return bad();
    int64_t unit = 0;
    if (text.compare(i, 2, "ms") == 0) unit = 1'000'000, i += 2;
    else if (text.compare(i, 1, "s") == 0) unit = 1'000'000'000, i += 1;
    else if (text.compare(i, 1, "m") == 0) unit = 60'000'000'000, i += 1;
    else if (text.compare(i, 1, "h") == 0) unit = 3'600'000'000'000, i += 1;
    else return bad();
    if (n > (std::numeric_limits<int64_t>::max() - total) / unit) return bad();
    total += n * unit;
  }
  return std::chrono::nanoseconds(total);
}

}  // namespace vx
