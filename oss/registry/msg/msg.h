// The messages a handler's Lambda function speaks: a request with a type
// and its own fields, and a result holding the raw answer.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace vx::oss::msg {

inline constexpr const char* kDescribe = "describe";

struct Request {
  std::string type;
  nlohmann::json data = nlohmann::json::object();
};

// {"data":{},"type":"describe"}
std::string Encode(const Request& r);

struct Result {
  nlohmann::json response;
};
vx::Result<Result> DecodeResult(std::string_view payload);

}  // namespace vx::oss::msg
