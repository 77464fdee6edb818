#include "lib/keyring/glib_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

#include "lib/base/files.h"

namespace vx::keyring::internal {

namespace {

template <class F>
bool Sym(void* h, const char* name, F* out, std::string* missing) {
  *out = reinterpret_cast<F>(::dlsym(h, name));
  if (!*out && missing->empty()) *missing = name;
  return *out != nullptr;
}

// Opens the library once and binds its symbols; the first failure is kept
// and reported to every later caller.
template <class Api, class Bind>
const Api* LoadOnce(const char* soname, Bind bind, std::string* why) {
  static Api api;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [&] {
    void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      error = std::string("cannot load ") + soname + ": " + ::dlerror();
      return;
    }
    std::string missing;
    bind(h, api, &missing);
    if (!missing.empty()) error = std::string(soname) + " lacks " + missing;
  });
  if (!error.empty()) {
    if (why) *why = error;
    return nullptr;
  }
  return &api;
}

}  // namespace

const GioApi* LoadGio(std::string* why) {
  return LoadOnce<GioApi>(
      "libgio-2.0.so.0",
      [](void* h, GioApi& api, std::string* missing) {
        Sym(h, "g_error_free", &api.error_free, missing);
        Sym(h, "g_free", &api.free, missing);
        Sym(h, "g_object_unref", &api.object_unref, missing);
        Sym(h, "g_list_free_full", &api.list_free_full, missing);
        Sym(h, "g_bus_get_sync", &api.bus_get_sync, missing);
        Sym(h, "g_dbus_connection_call_sync", &api.call_sync, missing);
        Sym(h, "g_dbus_proxy_get_object_path", &api.proxy_get_object_path, missing);
        Sym(h, "g_variant_new", &api.variant_new, missing);
        Sym(h, "g_variant_get", &api.variant_get, missing);
        Sym(h, "g_variant_unref", &api.variant_unref, missing);
        Sym(h, "g_variant_new_fixed_array", &api.variant_new_fixed_array, missing);
        Sym(h, "g_variant_get_fixed_array", &api.variant_get_fixed_array, missing);
        Sym(h, "g_variant_iter_next", &api.variant_iter_next, missing);
        Sym(h, "g_variant_iter_free", &api.variant_iter_free, missing);
      },
      why);
}

const SecretApi* LoadSecret(std::string* why) {
  return LoadOnce<SecretApi>(
      "libsecret-1.so.0",
      [](void* h, SecretApi& api, std::string* missing) {
        Sym(h, "secret_password_store_sync", &api.store_sync, missing);
        Sym(h, "secret_password_lookup_sync", &api.lookup_sync, missing);
        Sym(h, "secret_password_clear_sync", &api.clear_sync, missing);
        Sym(h, "secret_password_free", &api.password_free, missing);
        Sym(h, "secret_service_get_sync", &api.service_get_sync, missing);
        Sym(h, "secret_service_get_collections", &api.service_get_collections, missing);
        Sym(h, "secret_collection_get_label", &api.collection_get_label, missing);
      },
      why);
}

bool SessionBusKnown() {
  if (!Getenv("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  auto runtime = Getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  return !runtime.empty() && ::stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string TakeError(const GioApi& g, GError* err) {
  if (!err) return "unknown error";
  std::string msg = err->message ? err->message : "unknown error";
  g.error_free(err);
  return msg;
}

bool BusNameAvailable(const char* name) {
  if (!SessionBusKnown()) return false;
  const GioApi* g = LoadGio(nullptr);
  if (!g) return false;
  GError* err = nullptr;
  GDBusConnection* bus = g->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    TakeError(*g, err);
    return false;
  }
  bool found = false;
  GVariant* r =
      g->call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                   g->variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (r) {
    gboolean owned = FALSE;
    g->variant_get(r, "(b)", &owned);
    g->variant_unref(r);
    found = owned;
  } else {
    TakeError(*g, err);
    err = nullptr;
  }
  if (!found) {
    r = g->call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "ListActivatableNames", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (r) {
      GVariantIter* it = nullptr;
      g->variant_get(r, "(as)", &it);
      gchar* n = nullptr;
      while (g->variant_iter_next(it, "s", &n)) {
        if (std::string_view(n) == name) found = true;
        g->free(n);
      }
      g->variant_iter_free(it);
      g->variant_unref(r);
    } else {
      TakeError(*g, err);
    }
  }
  g->object_unref(bus);
  return found;
}

}  // namespace vx::keyring::internal
