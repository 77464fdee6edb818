#include "oss/registry/msg/msg.h"

#include "lib/json/record.h"

namespace vx::oss::msg {

// Field tables: the keys in the order they are written.
constexpr auto FieldsOf(const Request*) {
  return std::tuple{json::Field("data", &Request::data), json::Field("type", &Request::type)};
}
constexpr auto FieldsOf(const Result*) { return std::tuple{json::Field("response", &Result::response)}; }

std::string Encode(const Request& r) { return json::Encode(r); }

vx::Result<Result> DecodeResult(std::string_view payload) {
  auto j = json::Parse<nlohmann::json>(payload);
  if (!j) return Fail(j.error());
  if (!j->is_object()) return Fail("handler result: expected a JSON object");
  Result r;
  json::DecodeInto(*j, r);  // the response is kept as it came
  return r;
}

}  // namespace vx::oss::msg
