#include "lib/aws/http.h"

#include <strings.h>

namespace vx::aws {

std::string GetHeader(const Headers& h, std::string_view name) {
  for (const auto& [n, v] : h)
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  return "";
}

void SetHeader(Headers& h, std::string name, std::string value) {
  for (auto& [n, v] : h) {
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) {
      v = std::move(value);
      return;
    }
  }
  h.emplace_back(std::move(name), std::move(value));
}

bool IsLocalFailure(const Error& e) {
  for (const Error* p = &e; p; p = p->Cause())
    if (p->As<LocalFailure>()) return true;
  return false;
}

}  // namespace vx::aws
