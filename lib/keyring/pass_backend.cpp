// The pass password store: one entry per item under "<prefix>/", written and
// read by running the pass program (which encrypts with the store's GPG keys).
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include "lib/base/files.h"
#include "lib/keyring/backends.h"
#include "lib/keyring/subprocess.h"
#include "lib/base/text.h"

namespace vx::keyring::internal {

namespace {

std::string StoreDir(const Config& cfg) {
  if (!cfg.pass_dir.empty()) return ExpandHome(cfg.pass_dir);
  if (auto d = Getenv("PASSWORD_STORE_DIR"); !d.empty()) return d;
  return ExpandHome("~/.password-store");
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class PassKeyring : public Keyring {
 public:
  PassKeyring(std::string program, std::string dir, std::string prefix)
      : program_(std::move(program)), dir_(std::move(dir)), prefix_(std::move(prefix)) {}
  std::string_view Backend() const override { return kPass; }

  Result<Item> Get(const std::string& key) override {
    if (!Exists(File(key))) return Fail(ErrKeyNotFound);
    auto res = Pass({"show", Entry(key)}, std::nullopt);
    if (!res) return Fail(res.error());
    Item item{.key = key, .data = std::move(res->out)};
    return item;
  }

  Status Set(const Item& item) override {
    auto res = Pass({"insert", "--multiline", "--force", Entry(item.key)}, item.data);
    if (!res) return Fail(res.error());
    return Ok();
  }

  Status Remove(const std::string& key) override {
    if (!Exists(File(key))) return Fail(ErrKeyNotFound);
    auto res = Pass({"rm", "--force", Entry(key)}, std::nullopt);
    if (!res) return Fail(res.error());
    return Ok();
  }

 private:
  std::string Entry(const std::string& key) const { return prefix_ + "/" + EscapeName(key); }
  std::string File(const std::string& key) const { return dir_ + "/" + Entry(key) + ".gpg"; }

  Result<RunResult> Pass(std::vector<std::string> args, const std::optional<std::string>& input) const {
    std::string cmd = args[0];
    args.insert(args.begin(), program_);
    auto res = Run(args, input, {"PASSWORD_STORE_DIR=" + dir_});
    if (!res) return Fail(res.error());
    if (res->exit_code != 0) {
      OPENSSL_cleanse(res->out.data(), res->out.size());
      return Fail(
          fmt::format("pass {} failed (exit status {}): {}", cmd, res->exit_code, TrimRight(res->err, "\n\r ")));
    }
    return res;
  }

  std::string program_;
  std::string dir_;
  std::string prefix_;
};

}  // namespace

bool PassAvailable(const Config& cfg) {
  return FindProgram(Or(cfg.pass_cmd, "pass")).has_value() && Exists(StoreDir(cfg) + "/.gpg-id");
}

Result<std::unique_ptr<Keyring>> OpenPass(const Config& cfg) {
  auto program = FindProgram(Or(cfg.pass_cmd, "pass"));
  if (!program) return Fail(fmt::format("the {} program is not installed", Or(cfg.pass_cmd, "pass")));
  std::string dir = StoreDir(cfg);
  if (!Exists(dir + "/.gpg-id")) return Fail(fmt::format("the password store {} is not initialised (pass init)", dir));
  std::string prefix = EscapeName(Or(cfg.pass_prefix, cfg.service_name));
  if (prefix.empty()) return Fail("no pass prefix configured");
  return std::unique_ptr<Keyring>(std::make_unique<PassKeyring>(*program, dir, prefix));
}

}  // namespace vx::keyring::internal
