// A credential store with several back-ends, chosen at open time from an
// ordered list of allowed ones. On Linux: the Secret Service (libsecret,
// loaded on first use), KWallet (over D-Bus), the kernel key ring (keyctl),
// the pass password store, and passphrase-encrypted files (JWE). The Windows
// and macOS stores exist by name only and never open here.
//
//   keyring::Config cfg{.service_name = "myapp", .file_dir = "~/.myapp"};
//   auto kr = keyring::Open(cfg);
//   (*kr)->Set({.key = "token", .data = "..."});
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace vx::keyring {

// Get and Remove of a key that is not there.
inline const Sentinel ErrKeyNotFound{"The specified item could not be found in the keyring"};
// The file back-end's passphrase does not decrypt the items it guards.
inline const Sentinel ErrWrongPassphrase{"incorrect passphrase for the keyring files"};

// Back-end names, as used in the allowed list.
inline constexpr std::string_view kWinCred = "wincred";
inline constexpr std::string_view kKeychain = "keychain";
inline constexpr std::string_view kSecretService = "secret-service";
inline constexpr std::string_view kKWallet = "kwallet";
inline constexpr std::string_view kKeyCtl = "keyctl";
inline constexpr std::string_view kPass = "pass";
inline constexpr std::string_view kFile = "file";

// Every back-end name in the default order of preference.
const std::vector<std::string>& AllBackends();

struct Item {
  std::string key{};
  std::string data{};
  std::string label{};
  std::string description{};

  bool operator==(const Item&) const = default;
};

struct Config {
  // Names the store: the Secret Service attribute "service" (and the
  // collection when one with this label exists), the KWallet application and
  // folder, the pass folder and the key-ring description prefix, unless the
  // fields below name them otherwise.
  std::string service_name{};
  // Back-ends to try, in order; empty means every one available here
  // (AvailableBackends). Unknown and foreign names never open.
  std::vector<std::string> allowed_backends{};

  // Directory of the file back-end ("~" is the home directory).
  std::string file_dir{};
  // Asks for the file back-end's passphrase, once per opened store.
  std::function<Result<std::string>()> file_password{};
  // PBKDF2 iterations for newly written files; 0 is the default (600,000).
  int file_pbes2_count = 0;

  std::string libsecret_collection_name{};
  std::string kwallet_app_id{};
  std::string kwallet_folder{};
  std::string pass_prefix{};
  // The password store; empty means $PASSWORD_STORE_DIR or ~/.password-store.
  std::string pass_dir{};
  // The pass program; empty means "pass" looked up on PATH.
  std::string pass_cmd{};
  // Settings of the other platforms' stores, carried for completeness.
  std::string keychain_name{};
  bool keychain_trust_application = false;
  std::string wincred_prefix{};

  // Library debug output: when on, lines go to debug_sink.
  bool debug = false;
  std::function<void(const std::string&)> debug_sink{};
};

class Keyring {
 public:
  virtual ~Keyring() = default;
  // Errors: ErrKeyNotFound, or the back-end's failure.
  virtual Result<Item> Get(const std::string& key) = 0;
  virtual Status Set(const Item& item) = 0;
  // Removing a missing key is ErrKeyNotFound.
  virtual Status Remove(const std::string& key) = 0;
  // Does what the first Get or Set of a stored item does first, such as
  // asking for the passphrase and checking it; a no-op for most back-ends.
  // Its errors, also when they come out of Get or Set, are unlock failures.
  virtual Status Unlock() { return Ok(); }
  // The back-end's name, such as "keyctl".
  virtual std::string_view Backend() const = 0;
};

// Unlock failures: the store could not be unlocked (the passphrase could not
// be asked, or it is wrong), as opposed to an operation that failed.
Error UnlockFailure(Error cause);
bool IsUnlockFailure(const Error& e);

// The back-ends usable on this machine right now, in the default order:
// secret-service when a session bus is reachable and a Secret Service
// answers on it; kwallet when kwalletd answers; keyctl when the kernel key
// ring works; pass when it is installed and its store is initialised; file.
std::vector<std::string> AvailableBackends(const Config& cfg = {});

// Opens the first allowed back-end that opens. When none does, the error
// names each one tried and why it failed.
Result<std::unique_ptr<Keyring>> Open(const Config& cfg);

}  // namespace vx::keyring
