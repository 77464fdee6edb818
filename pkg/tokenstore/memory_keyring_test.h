// An open credential store in memory for the token-store tests.
#pragma once

#include <map>
#include <string>

#include "lib/keyring/keyring.h"

namespace vx::tokenstore::testing {

class MemoryKeyring : public keyring::Keyring {
 public:
  std::map<std::string, keyring::Item> items;
  Result<keyring::Item> Get(const std::string& key) override {
    auto it = items.find(key);
    if (it == items.end()) return Fail(keyring::ErrKeyNotFound);
    return it->second;
  }
  Status Set(const keyring::Item& item) override {
    items[item.key] = item;
    return Ok();
  }
  Status Remove(const std::string& key) override {
    if (!items.erase(key)) return Fail(keyring::ErrKeyNotFound);
    return Ok();
  }
  std::string_view Backend() const override { return "memory"; }
};

}  // namespace vx::tokenstore::testing
