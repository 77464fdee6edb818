// A client's startup-phase packets and a relay's answer to the startup.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/cli/command/pg/pg_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto p = vx::cmd::pg::ParseStartupPacket(in);
  if (p.kind == vx::cmd::pg::StartupKind::Startup) (void)vx::cmd::pg::StartupMessage(p.params);
  vx::cmd::pg::StartupAnswerScanner s;
  for (size_t at = 0; at < in.size(); at += 7) s.Feed(in.substr(at, 7));
  return 0;
}
