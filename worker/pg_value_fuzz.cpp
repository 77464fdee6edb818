// `--postgres` values (flags and POSTGRES_CONNECTION_STRING).
#include <cstddef>
#include <cstdint>
#include <string>

#include "worker/pg_prepare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto got = vx::worker::ParsePostgresValue(std::string(reinterpret_cast<const char*>(data), size));
  if (got) (void)got->Name.size();
  return 0;
}
