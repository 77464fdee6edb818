// The back-ends behind keyring::Open. Each Open* checks what it needs and
// fails with a reason when the back-end cannot serve here.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/keyring/keyring.h"

namespace vx::keyring::internal {

Result<std::unique_ptr<Keyring>> OpenSecretService(const Config& cfg);
Result<std::unique_ptr<Keyring>> OpenKWallet(const Config& cfg);
Result<std::unique_ptr<Keyring>> OpenKeyCtl(const Config& cfg);
Result<std::unique_ptr<Keyring>> OpenPass(const Config& cfg);
Result<std::unique_ptr<Keyring>> OpenFile(const Config& cfg);

// Quick checks for the default list; they never start a service.
bool SecretServiceAvailable();
bool KWalletAvailable();
bool KeyCtlAvailable();
bool PassAvailable(const Config& cfg);

// A key as one file or entry name: letters, digits, "_", "-" and "." stay
// (except a leading "." or "-"); every other byte becomes %XX. So no key can
// name a path outside the store or look like an option.
std::string EscapeName(std::string_view key);

// Config fields that default to the service name.
std::string Or(const std::string& v, const std::string& fallback);

void Debugf(const Config& cfg, const std::string& line);

}  // namespace vx::keyring::internal
