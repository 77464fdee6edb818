// The freedesktop Secret Service (GNOME Keyring, KeePassXC, ...) through
// libsecret. Items carry the attributes service=<service> and key=<key>, so
// they can also be found with secret-tool. New items go into the collection
// labelled with the collection name when one exists, else into the default
// collection: creating a collection needs an interactive prompt.
#include <fmt/format.h>

#include <cstring>

#include "lib/keyring/backends.h"
#include "lib/keyring/glib_loader.h"

namespace vx::keyring::internal {

namespace {

SecretSchema MakeSchema() {
  SecretSchema s;
  std::memset(&s, 0, sizeof s);
  s.name = "org.freedesktop.Secret.Generic";
  s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

class SecretServiceKeyring : public Keyring {
 public:
  SecretServiceKeyring(const GioApi* g, const SecretApi* s, const Config& cfg)
      : g_(g),
        s_(s),
        service_(cfg.service_name),
        collection_(Or(cfg.libsecret_collection_name, cfg.service_name)),
        schema_(MakeSchema()) {}
  std::string_view Backend() const override { return kSecretService; }

  Result<Item> Get(const std::string& key) override {
    GError* err = nullptr;
    gchar* pw = s_->lookup_sync(&schema_, nullptr, &err, "service", service_.c_str(), "key", key.c_str(), nullptr);
    if (err) return Fail("secret-service: " + TakeError(*g_, err));
    if (!pw) return Fail(ErrKeyNotFound);
    Item item{.key = key, .data = pw};
    s_->password_free(pw);  // wipes the secret
    return item;
  }

  Status Set(const Item& item) override {
    if (item.data.find('\0') != std::string::npos) return Fail("secret-service: item data must be text");
    auto target = CollectionPath();
    if (!target) return Fail(target.error());
    GError* err = nullptr;
    gboolean ok = s_->store_sync(&schema_, target->c_str(), item.label.c_str(), item.data.c_str(), nullptr, &err,
                                 "service", service_.c_str(), "key", item.key.c_str(), nullptr);
    if (!ok) return Fail("secret-service: " + TakeError(*g_, err));
    return Ok();
  }

  Status Remove(const std::string& key) override {
    GError* err = nullptr;
    gboolean removed =
        s_->clear_sync(&schema_, nullptr, &err, "service", service_.c_str(), "key", key.c_str(), nullptr);
    if (err) return Fail("secret-service: " + TakeError(*g_, err));
    if (!removed) return Fail(ErrKeyNotFound);
    return Ok();
  }

 private:
  // The object path of the collection with our label, or the default alias.
  Result<std::string> CollectionPath() {
    GError* err = nullptr;
    SecretService* svc = s_->service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
    if (!svc) return Fail("secret-service: " + TakeError(*g_, err));
    std::string path = SECRET_COLLECTION_DEFAULT;
    GList* list = s_->service_get_collections(svc);
    for (GList* l = list; l; l = l->next) {
      auto* coll = static_cast<SecretCollection*>(l->data);
      gchar* label = s_->collection_get_label(coll);
      if (label && collection_ == label) path = g_->proxy_get_object_path(reinterpret_cast<GDBusProxy*>(coll));
      g_->free(label);
    }
    if (list) g_->list_free_full(list, g_->object_unref);
    g_->object_unref(svc);
    return path;
  }

  const GioApi* g_;
  const SecretApi* s_;
  std::string service_;
  std::string collection_;
  SecretSchema schema_;
};

}  // namespace

bool SecretServiceAvailable() { return BusNameAvailable("org.freedesktop.secrets"); }

Result<std::unique_ptr<Keyring>> OpenSecretService(const Config& cfg) {
  // Without a known bus address GLib would try to launch one: never do that.
  if (!SessionBusKnown()) return Fail("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
  std::string why;
  const GioApi* g = LoadGio(&why);
  const SecretApi* s = g ? LoadSecret(&why) : nullptr;
  if (!s) return Fail(why);
  if (!BusNameAvailable("org.freedesktop.secrets")) return Fail("no Secret Service answers on the session bus");
  GError* err = nullptr;
  SecretService* svc = s->service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!svc) return Fail("secret-service: " + TakeError(*g, err));
  g->object_unref(svc);
  return std::unique_ptr<Keyring>(std::make_unique<SecretServiceKeyring>(g, s, cfg));
}

}  // namespace vx::keyring::internal
