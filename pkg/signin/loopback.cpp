#include "pkg/signin/loopback.h"

#include <thread>

#include <fmt/format.h>

#include "lib/browser/browser.h"
#include "lib/prompt/prompt.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"

namespace vx::signin {

void PresentSignIn(const LoopbackOptions& o, const Context& ctx) {
  const std::string& url = o.login_url;
  if (o.no_browser) {
    pesk::Infof("Open this address in a browser to sign in: %s", url);
    pesk::Infof("On another machine over SSH? Forward the callback port first: ssh -L %d:localhost:%d <this host>",
                kCallbackPort, kCallbackPort);
    return;
  }
  pesk::Infof("Opening your web browser to: %s", url);
  if (auto st = browser::OpenBrowser(url, ctx); !st) {
    pesk::Errorf("error opening browser: %s", st.error().Text());
    pesk::Infof("Open the address yourself, or run '%s --no-browser'", o.command);
  }
}

Error ListenError(const Error& e) {
  if (e.Text().find("address already in use") == std::string::npos) return e;
  return pesk::clierr::New(
      e.Text(), pesk::clierr::Info(fmt::format("Port {} is already in use: another sign-in (vx login or vx oss login) "
                                               "may be running. Finish or stop it and try again.",
                                               kCallbackPort)));
}

Status ServeUntil(const Context& parent, Context& signin_ctx, http::Handler routes, const LoopbackOptions& o,
                  const std::function<bool()>& wait) {
  http::Server server(std::move(routes));
  FirstError first;
  Latch listening;

  // Loopback only: the callback carries the authorization code.
  std::thread server_task([&] {
    auto failed = [&](const Error& e) {
      first.Set(ListenError(e));
      signin_ctx.Cancel();
    };
    pesk::Debugw("starting HTTP server", "address", "localhost:18900");
    auto st = server.Listen({"127.0.0.1:18900", "[::1]:18900"});
    if (!st) failed(st.error());  // before the opener wakes: it must not send the browser to whoever has the port
    listening.Open();
    if (!st) return;
    st = server.Serve();
    if (!st && st.error().Is(http::ErrServerClosed)) {
      pesk::Debug("auth server closed");
      return;
    }
    if (!st) failed(st.error());
  });

  std::thread browser_task([&] {
    listening.Wait();  // a browser that comes too early finds nobody at the address
    if (signin_ctx.Done()) return;
    PresentSignIn(o, signin_ctx);
  });

  Status waited = [&]() -> Status {
    bool arrived = wait();
    if (auto st = server.Shutdown(parent); !st) return st;
    if (!arrived) {
      // Ctrl-C while waiting for the browser reads like Ctrl-C at a prompt.
      if (parent.Done()) return Fail(prompt::ErrInterrupt);
      return Fail(signin_ctx.Err().error());
    }
    return Ok();
  }();
  if (!waited) first.Set(waited.error());
  signin_ctx.Cancel();  // an opener still running (a browser run directly) is not waited for
  // Ends the server when the wait gave up before shutting it down.
  (void)server.Shutdown(Context::Background());
  server_task.join();
  browser_task.join();
  if (auto e = first.Get()) return Fail(*e);
  return Ok();
}

}  // namespace vx::signin
