// Lenient reads of JSON documents from the provider: a field that is absent
// or of another type reads as empty.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vx::oidc::internal {

inline std::string Str(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace vx::oidc::internal
