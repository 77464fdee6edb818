#include "cmd/cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vx::cli {

Result<bool> WantJSON(const CommandContext& c) {
  if (!c.Has("output")) return false;
  const std::string v = c.String("output");
  if (v.empty()) return false;
  if (v == "json") return true;
  return Fail("invalid value \"" + v + "\" for flag --output: the supported format is json");
}

Status WriteStdout(std::string_view text) {
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  ok = std::fflush(stdout) == 0 && ok;
  if (!ok) {
    int e = errno ? errno : EIO;
    std::clearerr(stdout);
    return Fail(std::string("writing to standard output: ") + std::strerror(e));
  }
  return Ok();
}

Status PrintJSON(const nlohmann::json& doc) {
  return WriteStdout(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Status PrintJSON(const nlohmann::ordered_json& doc) {
  return WriteStdout(doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace vx::cli
