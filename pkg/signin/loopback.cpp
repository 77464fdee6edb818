#include "pkg/signin/loopback.h"

#include <thread>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "lib/base/secure_random.h"
#include "lib/http/url.h"
#include "lib/oidc/jws.h"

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

std::string NewStartKey() {
  unsigned char b[16];
  FillSecureRandom(b, sizeof b);
  std::string hex;
  for (unsigned char c : b) hex += fmt::format("{:02x}", c);
  return hex;
}

std::string StartAddress(const std::string& login_url, const std::string& key) {
  return login_url + (login_url.find('?') == std::string::npos ? "?" : "&") + "k=" + key;
}

http::Handler RequireStartKey(http::Handler routes, const std::string& login_url, const std::string& key) {
  auto u = http::ParseURL(login_url);
  std::string path = u ? u->path : "";
  return [routes = std::move(routes), path, key](const http::ServerRequest& r, http::ServerResponse& w) {
    if (r.path == path) {
      std::string k = r.query.Get("k");
      if (k.size() != key.size() || CRYPTO_memcmp(k.data(), key.data(), key.size()) != 0) {
        w.Text(403, "This sign-in address lacks its key: open the address the sign-in command printed.\n");
        return;
      }
    }
    routes(r, w);
  };
}

std::string SignedInAccount(const oauth2::Token& token) {
  auto jws = oidc::ParseJWS(token.Extra("id_token"));
  if (!jws) return "";
  for (const char* claim : {"email", "sub"}) {
    auto it = jws->payload.find(claim);
    if (it != jws->payload.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  return "";
}

void ReportAccount(const oauth2::Token& token) {
  if (auto account = SignedInAccount(token); !account.empty()) pesk::Infof("Signed in as %s", account);
}

Status ServeUntil(const Context& parent, Context& signin_ctx, http::Handler routes, const LoopbackOptions& o,
                  const std::function<bool()>& wait) {
  // The start address carries a key of this run: a local process that polls
  // the port cannot start (and so finish) the sign-in with its own account.
  const std::string key = NewStartKey();
  const std::string start = StartAddress(o.login_url, key);
  http::Server server(RequireStartKey(std::move(routes), o.login_url, key));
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
    LoopbackOptions shown = o;
    shown.login_url = start;
    PresentSignIn(shown, signin_ctx);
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
