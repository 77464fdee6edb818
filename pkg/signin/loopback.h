// The browser sign-in both `vx login` and `vx oss login` run: a callback
// server on loopback port 18900, the browser sent to the start address once
// the server listens, and a wait for the one result the callback hands over.
// Each command brings its own routes and what it does with the result.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/http/server.h"
#include "lib/oauth2/token.h"

namespace vx::signin {

inline constexpr int kCallbackPort = 18900;

struct LoopbackOptions {
  std::string login_url;  // where the browser starts, before its key
  bool no_browser = false;
  std::string command = "vx login";  // named in the hint after a failed opener
};

// The start address of one run: login_url with "k=<key>" added. A request
// to the start path without the key is refused (403) and does not use up
// the run, so only the browser we open (or the user we tell) can start it.
std::string StartAddress(const std::string& login_url, const std::string& key);
// A fresh key: 128 random bits in hex.
std::string NewStartKey();
// Routes that refuse the start path without the key, else pass to routes.
http::Handler RequireStartKey(http::Handler routes, const std::string& login_url, const std::string& key);

// The account an ID token names: its email, else its subject; empty when
// the token carries neither (or no ID token at all).
std::string SignedInAccount(const oauth2::Token& token);
// Logs "Signed in as <account>" when the token names one.
void ReportAccount(const oauth2::Token& token);

// Opens the browser at url ("Opening your web browser to: ..."; a failed
// opener is logged as "error opening browser: ..." with a hint to open the
// address by hand or run `<command> --no-browser`). With no_browser, prints
// the address and how to forward the callback port over SSH instead, and
// starts nothing.
void PresentSignIn(const LoopbackOptions& o, const Context& ctx);

// The callback server's listen error; a taken port gets a hint that names
// it and says another sign-in may be running.
Error ListenError(const Error& e);

// Serves routes on the callback port and presents the sign-in until wait
// returns: true when a result arrived, false when the sign-in context ended
// first. Ctrl-C on the parent reads like Ctrl-C at a prompt; a failing
// server ends the wait and is the error.
Status ServeUntil(const Context& parent, Context& signin_ctx, http::Handler routes, const LoopbackOptions& o,
                  const std::function<bool()>& wait);

// One sign-in: routes get Ctx() and Results() to hand the result over.
template <class T>
class LoopbackSignIn {
 public:
  explicit LoopbackSignIn(const Context& parent) : parent_(parent), ctx_(parent.WithCancel()) {}

  // Ends when the server fails or the sign-in is over.
  const Context& Ctx() const { return ctx_; }
  Handover<T>& Results() { return results_; }

  // The first result handed over, or why none came.
  Result<T> Run(http::Handler routes, const LoopbackOptions& o) {
    std::optional<T> got;
    Status st = ServeUntil(parent_, ctx_, std::move(routes), o, [&] {
      got = results_.Receive(ctx_);
      results_.Close();  // later callbacks are told the login has ended
      return got.has_value();
    });
    if (!st) return Fail(st.error());
    return std::move(*got);
  }

 private:
  Context parent_;
  Context ctx_;
  Handover<T> results_;
};

}  // namespace vx::signin
