// The kernel key ring: one "user" key per item in the user keyring (@u),
// described as "<service>:<key>" and readable only by its owner. The user
// keyring outlives the process (a session keyring may not, without a login).
#include <errno.h>
#include <fmt/format.h>
#include <keyutils.h>

#include <cstdlib>
#include <cstring>

#include "lib/keyring/backends.h"

namespace vx::keyring::internal {

namespace {

constexpr size_t kMaxPayload = 32767;  // the kernel's limit for "user" keys

Error SysError(const std::string& what) { return Error(fmt::format("keyctl {}: {}", what, std::strerror(errno))); }

class KeyCtlKeyring : public Keyring {
 public:
  explicit KeyCtlKeyring(const Config& cfg) : service_(cfg.service_name) {}
  std::string_view Backend() const override { return kKeyCtl; }

  Result<Item> Get(const std::string& key) override {
    auto id = Find(key);
    if (!id) return Fail(id.error());
    void* buf = nullptr;
    long n = keyctl_read_alloc(*id, &buf);
    if (n < 0) return Fail(SysError("read"));
    Item item{.key = key, .data = std::string(static_cast<char*>(buf), static_cast<size_t>(n))};
    // The secret does not outlive the read (explicit_bzero is not optimised away,
    // and leaves libcrypto unloaded for callers that need nothing else of it).
    ::explicit_bzero(buf, static_cast<size_t>(n));
    std::free(buf);
    return item;
  }

  Status Set(const Item& item) override {
    if (item.data.size() > kMaxPayload)
      return Fail(
          fmt::format("keyctl: item of {} bytes exceeds the {}-byte limit of a key", item.data.size(), kMaxPayload));
    key_serial_t id =
        add_key("user", Description(item.key).c_str(), item.data.data(), item.data.size(), KEY_SPEC_USER_KEYRING);
    if (id < 0) return Fail(SysError("add"));
    if (keyctl_setperm(id, KEY_POS_ALL | KEY_USR_ALL) != 0) {
      Error e = SysError("setperm");
      keyctl_invalidate(id);
      return Fail(e);
    }
    return Ok();
  }

  Status Remove(const std::string& key) override {
    auto id = Find(key);
    if (!id) return Fail(id.error());
    if (keyctl_invalidate(*id) == 0) return Ok();
    if (keyctl_unlink(*id, KEY_SPEC_USER_KEYRING) == 0) return Ok();
    return Fail(SysError("unlink"));
  }

 private:
  std::string Description(const std::string& key) const { return service_ + ":" + key; }

  Result<key_serial_t> Find(const std::string& key) const {
    long id = keyctl_search(KEY_SPEC_USER_KEYRING, "user", Description(key).c_str(), 0);
    if (id >= 0) return static_cast<key_serial_t>(id);
    if (errno == ENOKEY || errno == EKEYREVOKED || errno == EKEYEXPIRED) return Fail(ErrKeyNotFound);
    return Fail(SysError("search"));
  }

  std::string service_;
};

}  // namespace

bool KeyCtlAvailable() { return keyctl_get_keyring_ID(KEY_SPEC_USER_KEYRING, 1) >= 0; }

Result<std::unique_ptr<Keyring>> OpenKeyCtl(const Config& cfg) {
  if (keyctl_get_keyring_ID(KEY_SPEC_USER_KEYRING, 1) < 0) return Fail(SysError("user keyring"));
  return std::unique_ptr<Keyring>(std::make_unique<KeyCtlKeyring>(cfg));
}

}  // namespace vx::keyring::internal
