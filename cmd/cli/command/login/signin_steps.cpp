#include "cmd/cli/command/login/signin_steps.h"

#include <fmt/format.h>

#include "lib/browser/browser.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"

namespace vx::cmd::login {

void PresentSignIn(const std::string& url, bool no_browser, const Context& ctx) {
  if (no_browser) {
    pesk::Infof("Open this address in a browser to sign in: %s", url);
    pesk::Infof("On another machine over SSH? Forward the callback port first: ssh -L %d:localhost:%d <this host>",
                kCallbackPort, kCallbackPort);
    return;
  }
  pesk::Infof("Opening your web browser to: %s", url);
  if (auto st = browser::OpenBrowser(url, ctx); !st) pesk::Errorf("error opening browser: %s", st.error().Text());
}

Error ListenError(const Error& e) {
  if (e.Text().find("address already in use") == std::string::npos) return e;
  return pesk::clierr::New(
      e.Text(), pesk::clierr::Info(fmt::format("Port {} is already in use: another sign-in (vx login or vx oss login) "
                                               "may be running. Finish or stop it and try again.",
                                               kCallbackPort)));
}

}  // namespace vx::cmd::login
