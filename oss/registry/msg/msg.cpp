#include "oss/registry/msg/msg.h"

namespace vx::oss::msg {

std::string Encode(const Request& r) { return nlohmann::json{{"data", r.data}, {"type", r.type}}.dump(); }

vx::Result<Result> DecodeResult(std::string_view payload) {
  try {
    auto j = nlohmann::json::parse(payload);
    if (!j.is_object()) return Fail("handler result: expected a JSON object");
    Result r;
    if (auto it = j.find("response"); it != j.end()) r.response = *it;
    return r;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace vx::oss::msg
