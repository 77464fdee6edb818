// Standard base64 (RFC 4648 with padding) as kubeconfig "-data" fields use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::kube {

// Decodes; whitespace is ignored, anything else that is not base64 fails.
std::optional<std::string> Base64Decode(std::string_view in);
std::string Base64Encode(std::string_view in);

}  // namespace vx::kube
