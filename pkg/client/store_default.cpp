#include "pkg/client/store.h"
#include "pkg/tokenstore/tokenstore.h"

namespace vx::client {

namespace {

class StorageAdapter : public TokenStore {
 public:
  explicit StorageAdapter(std::shared_ptr<keyring::Keyring> kr) : s_(tokenstore::Opts{std::move(kr)}) {}
  Result<oauth2::Token> Token() override { return s_.Token(); }
  Status Save(const oauth2::Token& t) override { return s_.Save(t); }

 private:
  tokenstore::Storage s_;
};

}  // namespace

std::shared_ptr<TokenStore> DefaultTokenStore(std::shared_ptr<keyring::Keyring> keyring) {
  return std::make_shared<StorageAdapter>(std::move(keyring));
}

bool IsAuthTokenNotFound(const Error& e) { return e.Is(tokenstore::ErrNotFound); }

std::shared_ptr<oauth2::TokenSource> NotifyingTokenSource(oauth2::Token stored,
                                                          std::shared_ptr<oauth2::TokenSource> renew,
                                                          std::function<Status(const oauth2::Token&)> save) {
  return std::make_shared<tokenstore::NotifyRefreshTokenSource>(std::move(renew), std::move(stored), std::move(save));
}

}  // namespace vx::client
