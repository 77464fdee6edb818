// One file per item in a directory, each the whole item as JSON inside a
// JWE compact token encrypted with a key derived from the passphrase.
#include <dirent.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "lib/base/files.h"
#include "lib/keyring/backends.h"
#include "lib/keyring/jwe.h"

namespace vx::keyring::internal {

namespace {

std::string EncodeItem(const Item& item) {
  nlohmann::ordered_json j;
  j["Key"] = item.key;
  j["Data"] = jwe::Base64URL(item.data);
  j["Label"] = item.label;
  j["Description"] = item.description;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Item> DecodeItem(const std::string& text) {
  try {
    auto j = nlohmann::json::parse(text);
    Item item;
    item.key = j.value("Key", "");
    item.label = j.value("Label", "");
    item.description = j.value("Description", "");
    auto data = jwe::FromBase64URL(j.value("Data", ""));
    if (!data) return Fail(data.error().Wrap("item data"));
    item.data = std::move(*data);
    return item;
  } catch (const std::exception&) {
    return Fail("decrypted item is not a valid item record");
  }
}

void Wipe(std::string& s) { OPENSSL_cleanse(s.data(), s.size()); }

class FileKeyring : public Keyring {
 public:
  explicit FileKeyring(const Config& cfg) : cfg_(cfg), dir_(ExpandHome(cfg.file_dir)) {}
  ~FileKeyring() override {
    if (passphrase_) Wipe(*passphrase_);
    for (auto& [_, k] : keys_) Wipe(k);
  }

  std::string_view Backend() const override { return kFile; }

  Status Unlock() override {
    if (passphrase_) return Ok();
    if (!cfg_.file_password) return Fail(UnlockFailure(Error("no passphrase source configured for the file keyring")));
    auto pw = cfg_.file_password();
    if (!pw) return Fail(UnlockFailure(pw.error()));
    // The passphrase must open what is already there: an item it cannot
    // decrypt would otherwise be silently replaced by one it can.
    bool any = false;
    for (const auto& name : ItemFiles()) {
      auto text = ReadFile(dir_ + "/" + name);
      if (!text) continue;
      auto c = jwe::Parse(*text);
      if (!c) continue;
      any = true;
      std::string kek = jwe::DeriveKey(*pw, *c);
      if (jwe::Decrypt(*c, kek)) {
        keys_[CacheKey(*c)] = std::move(kek);
        passphrase_ = std::move(*pw);
        return Ok();
      }
      Wipe(kek);
    }
    if (any) {
      Wipe(*pw);
      return Fail(UnlockFailure(ErrWrongPassphrase));
    }
    passphrase_ = std::move(*pw);
    return Ok();
  }

  Result<Item> Get(const std::string& key) override {
    auto path = Path(key);
    auto text = ReadFile(path);
    if (!text) {
      if (text.error().Is(ErrFileNotFound)) return Fail(ErrKeyNotFound);
      return Fail(text.error());
    }
    if (auto st = Unlock(); !st) return Fail(st.error());
    auto c = jwe::Parse(*text);
    if (!c) return Fail(c.error().Wrap("reading " + path));
    auto plain = jwe::Decrypt(*c, Key(*c));
    if (!plain) {
      Error e = plain.error().Wrap("decrypting " + path);
      return Fail(plain.error().Is(ErrWrongPassphrase) ? UnlockFailure(e) : e);
    }
    auto item = DecodeItem(*plain);
    Wipe(*plain);
    return item;
  }

  Status Set(const Item& item) override {
    if (auto st = Unlock(); !st) return st;
    if (auto st = MakeDirs(dir_, 0700); !st) return st;
    std::string plain = EncodeItem(item);
    auto token =
        jwe::Encrypt(plain, *passphrase_, cfg_.file_pbes2_count > 0 ? cfg_.file_pbes2_count : jwe::kDefaultPBES2Count);
    Wipe(plain);
    if (!token) return Fail(token.error());
    return WriteFileAtomic(Path(item.key), *token, LinkMode::kReplace, {.mode = 0600});
  }

  Status Remove(const std::string& key) override {
    auto path = Path(key);
    if (::unlink(path.c_str()) != 0) {
      if (errno == ENOENT) return Fail(ErrKeyNotFound);
      return Fail(fmt::format("removing {}: {}", path, std::strerror(errno)));
    }
    return Ok();
  }

 private:
  std::string Path(const std::string& key) const { return dir_ + "/" + EscapeName(key); }
  static std::string CacheKey(const jwe::Compact& c) { return c.salt + '\0' + std::to_string(c.count); }

  // The derived key for a token, computed once per salt and count.
  const std::string& Key(const jwe::Compact& c) {
    auto& k = keys_[CacheKey(c)];
    if (k.empty()) k = jwe::DeriveKey(*passphrase_, c);
    return k;
  }

  // Regular files of the directory, in name order; other files (such as a
  // configuration file sharing the directory) are filtered out by parsing.
  std::vector<std::string> ItemFiles() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir_.c_str());
    if (!d) return out;
    while (auto* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name.empty() || name[0] == '.') continue;
      struct stat st {};
      if (::stat((dir_ + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 20))
        out.push_back(name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

  Config cfg_;
  std::string dir_;
  std::optional<std::string> passphrase_;
  std::map<std::string, std::string> keys_;
};

}  // namespace

Result<std::unique_ptr<Keyring>> OpenFile(const Config& cfg) {
  if (cfg.file_dir.empty()) return Fail("no directory configured for the file keyring");
  return std::unique_ptr<Keyring>(std::make_unique<FileKeyring>(cfg));
}

}  // namespace vx::keyring::internal
