#include <fmt/format.h>

#include "lib/base/text.h"
#include "pesk/clierr/clierr.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/client/transport.h"

namespace vx::client {

Error NotLoggedInError(const std::string& text, const std::string& hint) {
  return pesk::clierr::New(fmt::format("{}.\nTo get started with Velmora Cloud, please run: '{}'", text, hint),
                           cliconfig::LogInHint(hint));
}

Error APIError(int status, const std::string& body, const std::string& hint) {
  std::string text = fmt::format("Velmora Cloud API returned an error (code {}): {}", status, Excerpt(body));
  Error e = status == 401 ? pesk::clierr::New(text, cliconfig::LogInHint(hint)) : pesk::clierr::New(text);
  e.WithStatus(status);
  return e;
}

}  // namespace vx::client
