// libsecret and GIO, loaded on first use. Linking them would make every run
// of the program load GLib; only the D-Bus back-ends need it. The headers
// are used for the types alone.
#pragma once

#include <libsecret/secret.h>

#include <string>

namespace vx::keyring::internal {

struct GioApi {
  decltype(&g_error_free) error_free;
  decltype(&g_free) free;
  decltype(&g_object_unref) object_unref;
  decltype(&g_list_free_full) list_free_full;
  decltype(&g_bus_get_sync) bus_get_sync;
  decltype(&g_dbus_connection_call_sync) call_sync;
  decltype(&g_dbus_proxy_get_object_path) proxy_get_object_path;
  decltype(&g_variant_new) variant_new;
  decltype(&g_variant_get) variant_get;
  decltype(&g_variant_unref) variant_unref;
  decltype(&g_variant_new_fixed_array) variant_new_fixed_array;
  decltype(&g_variant_get_fixed_array) variant_get_fixed_array;
  decltype(&g_variant_iter_next) variant_iter_next;
  decltype(&g_variant_iter_free) variant_iter_free;
};

struct SecretApi {
  decltype(&secret_password_store_sync) store_sync;
  decltype(&secret_password_lookup_sync) lookup_sync;
  decltype(&secret_password_clear_sync) clear_sync;
  decltype(&secret_password_free) password_free;
  decltype(&secret_service_get_sync) service_get_sync;
  decltype(&secret_service_get_collections) service_get_collections;
  decltype(&secret_collection_get_label) collection_get_label;
};

// Null, with the reason in *why, when the library cannot be loaded.
const GioApi* LoadGio(std::string* why);
const SecretApi* LoadSecret(std::string* why);

// True when a session bus address is known (the environment variable, or
// the user's bus socket under $XDG_RUNTIME_DIR), so that connecting never
// falls back to launching a bus.
bool SessionBusKnown();

// Asks the bus whether `name` has an owner or can be started; false on any
// failure (no bus, no such library).
bool BusNameAvailable(const char* name);

// The message of a GError, freeing it.
std::string TakeError(const GioApi& g, GError* err);

}  // namespace vx::keyring::internal
