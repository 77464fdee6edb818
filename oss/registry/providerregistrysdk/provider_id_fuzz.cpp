// Provider identifiers come from the command line and from registry
// answers: parsing must never crash, and what it finds must print back as
// a substring-compatible identifier that parses to the same parts. The same
// input is decoded as registry and handler records.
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
  // Registry and handler answers: decoding must fail cleanly, and what
  // decodes must print.
  if (auto list = vx::oss::registry::DecodeListProviders(text))
    for (const auto& d : list->providers) (void)d.schema.CompactJSON();
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (auto d = vx::oss::registry::DecodeDescribeResponse(j)) (void)d->schema.CompactJSON();
  return 0;
}
