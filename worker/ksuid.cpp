#include "worker/ksuid.h"

#include <algorithm>

#include "lib/base/secure_random.h"

namespace vx::worker {

std::string KsuidText(const KsuidBytes& b) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Long division of the 160-bit big-endian number by 62, least significant digit first.
  std::array<uint8_t, 20> n = b;
  std::string out(27, '0');
  for (int pos = 26; pos >= 0; --pos) {
    uint32_t rem = 0;
    for (auto& byte : n) {
      uint32_t cur = (rem << 8) | byte;
      byte = static_cast<uint8_t>(cur / 62);
      rem = cur % 62;
    }
    out[pos] = kAlphabet[rem];
  }
  return out;
}

Result<std::string> NewKsuid(std::chrono::system_clock::time_point now) {
  KsuidBytes b{};
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - kKsuidEpoch;
  auto ts = static_cast<uint32_t>(std::clamp<int64_t>(secs, 0, UINT32_MAX));
  b[0] = static_cast<uint8_t>(ts >> 24);
  b[1] = static_cast<uint8_t>(ts >> 16);
  b[2] = static_cast<uint8_t>(ts >> 8);
  b[3] = static_cast<uint8_t>(ts);
  FillSecureRandom(b.data() + 4, 16);
  return KsuidText(b);
}

}  // namespace vx::worker
