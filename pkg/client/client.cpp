#include "pkg/client/client.h"

#include "internal/build/build.h"

namespace vx::client {

namespace {

ClientOpts Apply(const std::vector<Option>& opts) {
  ClientOpts o;
  o.APIURL = std::string(vx::build::DefaultAPIURL());
  for (const auto& f : opts) f(o);
  return o;
}

// Reads the store on every request (no OAuth configuration given).
class StoreSource : public oauth2::TokenSource {
 public:
  explicit StoreSource(std::shared_ptr<TokenStore> s) : s_(std::move(s)) {}
  Result<oauth2::Token> Token() override { return s_->Token(); }

 private:
  std::shared_ptr<TokenStore> s_;
};

// Gives every request without a limit of its own the client's.
class TimeoutDoer : public http::Doer {
 public:
  TimeoutDoer(std::shared_ptr<http::Doer> inner, std::chrono::milliseconds timeout)
      : inner_(std::move(inner)), timeout_(timeout) {}
  Result<http::Response> Do(const Context& ctx, http::Request req) override {
    if (req.timeout.count() == 0) req.timeout = timeout_;
    return inner_->Do(ctx, std::move(req));
  }

 private:
  std::shared_ptr<http::Doer> inner_;
  std::chrono::milliseconds timeout_;
};

// The HTTP client under the transports (token refreshes included).
std::shared_ptr<http::Doer> BaseDoer(const ClientOpts& o) {
  std::shared_ptr<http::Doer> base = o.HTTP ? o.HTTP : std::shared_ptr<http::Doer>(http::DefaultClient());
  if (o.Timeout.count() > 0) base = std::make_shared<TimeoutDoer>(std::move(base), o.Timeout);
  return base;
}

Result<std::shared_ptr<Client>> Build(const ClientOpts& o, std::shared_ptr<oauth2::TokenSource> source, bool cache) {
  auto base = BaseDoer(o);
  auto transport = std::make_shared<TokenTransport>(base, std::move(source), cache);
  auto errors = std::make_shared<ErrorHandlingClient>(transport, o.LoginHint);
  auto c = std::make_shared<Client>(o.APIURL, std::vector<ClientOption>{WithHTTPClient(errors)});
  if (auto st = c->Init(); !st) return Fail(st.error());
  return c;
}

}  // namespace

Option WithAPIURL(std::string url) {
  return [url](ClientOpts& o) { o.APIURL = url; };
}
Option WithLoginHint(std::string hint) {
  return [hint](ClientOpts& o) { o.LoginHint = hint; };
}
Option WithKeyring(std::shared_ptr<keyring::Keyring> kr) {
  return [kr](ClientOpts& o) { o.Keyring = kr; };
}
Option WithTokenStore(std::shared_ptr<TokenStore> store) {
  return [store](ClientOpts& o) { o.Store = store; };
}
Option WithHTTPDoer(std::shared_ptr<http::Doer> doer) {
  return [doer](ClientOpts& o) { o.HTTP = doer; };
}
Option WithTimeout(std::chrono::milliseconds timeout) {
  return [timeout](ClientOpts& o) { o.Timeout = timeout; };
}

Result<std::shared_ptr<Client>> New(const Context& ctx, const std::optional<oidc::Config>& oauth,
                                    const std::vector<Option>& opts) {
  ClientOpts o = Apply(opts);
  auto store = o.Store ? o.Store : DefaultTokenStore(o.Keyring);
  auto stored = store->Token();
  if (!stored) return Fail(NotLoggedInError(stored.error().Text(), o.LoginHint));
  std::shared_ptr<oauth2::TokenSource> source;
  if (oauth) {
    auto renew = oidc::NewTokenSource(ctx, BaseDoer(o), *oauth, *stored);
    source = NotifyingTokenSource(*stored, renew, [store](const oauth2::Token& t) { return store->Save(t); });
  } else {
    source = std::make_shared<StoreSource>(store);
  }
  return Build(o, std::move(source), true);
}

Result<std::shared_ptr<Client>> NewWithToken(const Context&, const oauth2::Token& token,
                                             const std::vector<Option>& opts) {
  return Build(Apply(opts), std::make_shared<oidc::StaticTokenSource>(token), false);
}

}  // namespace vx::client
