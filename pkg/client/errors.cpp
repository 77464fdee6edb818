#include <fmt/format.h>

#include "pkg/client/transport.h"

namespace vx::client {

Error NotLoggedInError(const std::string& text, const std::string& hint) {
  return Error(fmt::format("{}.\nTo get started with Velmora Cloud, please run: '{}'", text, hint));
}

Error APIError(int status, const std::string& body, const std::string& hint) {
  Error e(fmt::format("Velmora Cloud API returned an error (code {}): {}", status, body));
  (void)hint;
  e.WithStatus(status);
  return e;
}

}  // namespace vx::client
