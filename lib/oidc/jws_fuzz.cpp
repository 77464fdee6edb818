#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/oidc/device.h"
#include "lib/oidc/jws.h"
#include "lib/oidc/provider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)vx::oidc::ParseJWS(in);
  (void)vx::oidc::ParseJWKS(in);
  (void)vx::oidc::ParseMetadata(in);
  (void)vx::oidc::ParseDeviceAuthorization(in);
  return 0;
}
