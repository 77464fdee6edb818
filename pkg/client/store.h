// Where the REST client gets the stored sign-in token: the token store over
// the credential store, or a replacement given in ClientOpts.
#pragma once

#include <functional>
#include <memory>

#include "lib/keyring/keyring.h"
#include "lib/oauth2/token.h"

namespace vx::client {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual Result<oauth2::Token> Token() = 0;
  virtual Status Save(const oauth2::Token& t) = 0;
};

// The token store of the program over an already-open credential store, or
// opening one per operation when `keyring` is null.
std::shared_ptr<TokenStore> DefaultTokenStore(std::shared_ptr<keyring::Keyring> keyring);

// True when the cause is the token store's "auth token not found".
bool IsAuthTokenNotFound(const Error& e);

// The refreshing source of a stored token: hands out `stored` while its
// expiry lies in the past, else asks `renew` and saves what it returns.
std::shared_ptr<oauth2::TokenSource> NotifyingTokenSource(oauth2::Token stored,
                                                          std::shared_ptr<oauth2::TokenSource> renew,
                                                          std::function<Status(const oauth2::Token&)> save);

}  // namespace vx::client
