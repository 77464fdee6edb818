// Any input either fails to decode cleanly or round-trips: what Marshal
// writes reads back to a model that writes the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/kubeconfig/kubeconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = vx::kubeconfig::Parse(text);
  if (!c) return 0;
  auto first = vx::kubeconfig::Marshal(*c);
  if (!first) return 0;
  auto again = vx::kubeconfig::Parse(*first);
  if (!again) std::abort();
  auto second = vx::kubeconfig::Marshal(*again);
  if (!second || *second != *first) std::abort();
  return 0;
}
