#include <fmt/format.h>

#include "lib/base/text.h"
#include "pesk/clierr/clierr.h"
#include "pkg/client/transport.h"

namespace vx::client {

Error NotLoggedInError(const std::string& text, const std::string& hint) {
  return pesk::clierr::New(fmt::format("{}.\nTo get started with Velmora Cloud, please run: '{}'", text, hint));
}

Error APIError(int status, const std::string& body, const std::string& hint) {
  std::string text = fmt::format("Velmora Cloud API returned an error (code {}): {}", status, Excerpt(body));
  Error e = status == 401 ? pesk::clierr::New(text, pesk::clierr::Infof("To log in to Velmora Cloud, run: '%s'", hint))
                          : pesk::clierr::New(text);
  e.WithStatus(status);
  return e;
}

}  // namespace vx::client
