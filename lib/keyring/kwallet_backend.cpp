// KWallet over D-Bus (kwalletd6, else kwalletd5): items are passwords in the
// folder named after the service, in the user's network wallet.
#include <fmt/format.h>

#include "lib/keyring/backends.h"
#include "lib/keyring/glib_loader.h"

namespace vx::keyring::internal {

namespace {

struct Daemon {
  const char* name;
  const char* path;
};
constexpr Daemon kDaemons[] = {{"org.kde.kwalletd6", "/modules/kwalletd6"},
                               {"org.kde.kwalletd5", "/modules/kwalletd5"}};
constexpr const char* kInterface = "org.kde.KWallet";
constexpr int kTimeoutMs = 25000;  // opening a wallet may wait for the user

class KWalletKeyring : public Keyring {
 public:
  KWalletKeyring(const GioApi* g, GDBusConnection* bus, Daemon d, const Config& cfg)
      : g_(g),
        bus_(bus),
        d_(d),
        app_(Or(cfg.kwallet_app_id, cfg.service_name)),
        folder_(Or(cfg.kwallet_folder, cfg.service_name)) {}
  ~KWalletKeyring() override { g_->object_unref(bus_); }
  std::string_view Backend() const override { return kKWallet; }

  Status Open() {
    GVariant* r = Call("networkWallet", nullptr);
    if (!r) return Fail(last_error_);
    const gchar* wallet = nullptr;
    g_->variant_get(r, "(&s)", &wallet);
    std::string name = wallet ? wallet : "kdewallet";
    g_->variant_unref(r);
    r = Call("open", g_->variant_new("(sxs)", name.c_str(), gint64{0}, app_.c_str()));
    if (!r) return Fail(last_error_);
    g_->variant_get(r, "(i)", &handle_);
    g_->variant_unref(r);
    if (handle_ < 0) return Fail(fmt::format("kwallet: could not open wallet {}", name));
    return Ok();
  }

  Result<Item> Get(const std::string& key) override {
    auto has = HasEntry(key);
    if (!has) return Fail(has.error());
    if (!*has) return Fail(ErrKeyNotFound);
    GVariant* r = Call("readPassword", g_->variant_new("(isss)", handle_, folder_.c_str(), key.c_str(), app_.c_str()));
    if (!r) return Fail(last_error_);
    const gchar* pw = nullptr;
    g_->variant_get(r, "(&s)", &pw);
    Item item{.key = key, .data = pw ? pw : ""};
    g_->variant_unref(r);
    return item;
  }

  Status Set(const Item& item) override {
    if (item.data.find('\0') != std::string::npos) return Fail("kwallet: item data must be text");
    if (auto st = EnsureFolder(); !st) return st;
    GVariant* r = Call("writePassword", g_->variant_new("(issss)", handle_, folder_.c_str(), item.key.c_str(),
                                                        item.data.c_str(), app_.c_str()));
    return IntResult(r, "writePassword");
  }

  Status Remove(const std::string& key) override {
    auto has = HasEntry(key);
    if (!has) return Fail(has.error());
    if (!*has) return Fail(ErrKeyNotFound);
    GVariant* r = Call("removeEntry", g_->variant_new("(isss)", handle_, folder_.c_str(), key.c_str(), app_.c_str()));
    return IntResult(r, "removeEntry");
  }

 private:
  GVariant* Call(const char* method, GVariant* args) {
    GError* err = nullptr;
    GVariant* r = g_->call_sync(bus_, d_.name, d_.path, kInterface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                kTimeoutMs, nullptr, &err);
    if (!r) last_error_ = Error(fmt::format("kwallet {}: {}", method, TakeError(*g_, err)));
    return r;
  }

  Status IntResult(GVariant* r, const char* method) {
    if (!r) return Fail(last_error_);
    gint32 rc = -1;
    g_->variant_get(r, "(i)", &rc);
    g_->variant_unref(r);
    if (rc != 0) return Fail(fmt::format("kwallet {} failed ({})", method, rc));
    return Ok();
  }

  Result<bool> Bool(const char* method, GVariant* args) {
    GVariant* r = Call(method, args);
    if (!r) return Fail(last_error_);
    gboolean b = FALSE;
    g_->variant_get(r, "(b)", &b);
    g_->variant_unref(r);
    return b != FALSE;
  }

  Result<bool> HasEntry(const std::string& key) {
    return Bool("hasEntry", g_->variant_new("(isss)", handle_, folder_.c_str(), key.c_str(), app_.c_str()));
  }

  Status EnsureFolder() {
    auto has = Bool("hasFolder", g_->variant_new("(iss)", handle_, folder_.c_str(), app_.c_str()));
    if (!has) return Fail(has.error());
    if (*has) return Ok();
    auto made = Bool("createFolder", g_->variant_new("(iss)", handle_, folder_.c_str(), app_.c_str()));
    if (!made) return Fail(made.error());
    if (!*made) return Fail("kwallet: could not create folder " + folder_);
    return Ok();
  }

  const GioApi* g_;
  GDBusConnection* bus_;
  Daemon d_;
  std::string app_;
  std::string folder_;
  gint32 handle_ = -1;
  Error last_error_;
};

const Daemon* FindDaemon() {
  for (const auto& d : kDaemons)
    if (BusNameAvailable(d.name)) return &d;
  return nullptr;
}

}  // namespace

bool KWalletAvailable() { return FindDaemon() != nullptr; }

Result<std::unique_ptr<Keyring>> OpenKWallet(const Config& cfg) {
  if (!SessionBusKnown()) return Fail("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
  std::string why;
  const GioApi* g = LoadGio(&why);
  if (!g) return Fail(why);
  const Daemon* d = FindDaemon();
  if (!d) return Fail("kwalletd does not answer on the session bus");
  GError* err = nullptr;
  GDBusConnection* bus = g->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) return Fail("kwallet: " + TakeError(*g, err));
  auto kr = std::make_unique<KWalletKeyring>(g, bus, *d, cfg);
  if (auto st = kr->Open(); !st) return Fail(st.error());
  return std::unique_ptr<Keyring>(std::move(kr));
}

}  // namespace vx::keyring::internal
