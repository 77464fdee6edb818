#include <mutex>

#include "pesk/pesklog/log.h"
#include "pkg/client/store.h"

namespace vx::client {

namespace {

class Unavailable : public TokenStore {
 public:
  Result<oauth2::Token> Token() override { return Fail("token store unavailable"); }
  Status Save(const oauth2::Token&) override { return Fail("token store unavailable"); }
};

class Notifying : public oauth2::TokenSource {
 public:
  Notifying(oauth2::Token t, std::shared_ptr<oauth2::TokenSource> renew, std::function<Status(const oauth2::Token&)> save)
      : t_(std::move(t)), renew_(std::move(renew)), save_(std::move(save)) {}
  Result<oauth2::Token> Token() override {
    std::lock_guard lk(mu_);
    if (t_.expiry && *t_.expiry < std::chrono::system_clock::now()) {
      pesk::Debugf("returning cached in-memory token");
      return t_;
    }
    auto t = renew_->Token();
    if (!t) return t;
    t_ = *t;
    if (auto st = save_(t_); !st) return Fail(st.error());
    return t_;
  }

 private:
  std::mutex mu_;
  oauth2::Token t_;
  std::shared_ptr<oauth2::TokenSource> renew_;
  std::function<Status(const oauth2::Token&)> save_;
};

}  // namespace

std::shared_ptr<TokenStore> DefaultTokenStore(std::shared_ptr<keyring::Keyring>) { return std::make_shared<Unavailable>(); }

bool IsAuthTokenNotFound(const Error& e) {
  for (const Error* x = &e; x; x = x->Cause())
    if (x->Message() == "auth token not found") return true;
  return false;
}

std::shared_ptr<oauth2::TokenSource> NotifyingTokenSource(oauth2::Token stored,
                                                          std::shared_ptr<oauth2::TokenSource> renew,
                                                          std::function<Status(const oauth2::Token&)> save) {
  return std::make_shared<Notifying>(std::move(stored), std::move(renew), std::move(save));
}

}  // namespace vx::client
