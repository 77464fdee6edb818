// The self-hosted deployment's configuration file (TOML, named contexts)
// and the exports document the deployment publishes beside its dashboard.
//
// Location: $VELMORA_CONFIG_FILE when set, else ~/.velmora/config.
#pragma once

#include <map>
#include <string>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace vx::oss::config {

struct Context {
  std::string DashboardURL{};    // dashboard_url, always written
  std::string APIURL{};          // api_url, left out when empty; overrides the exports' API address
  std::string RegistryAPIURL{};  // registry_api_url, left out when empty; carried, read by nobody

  bool operator==(const Context&) const = default;
};

struct Config {
  std::string CurrentContext{};
  std::map<std::string, Context> Contexts{};
  // False when the file had no context table; a missing default file counts
  // as an empty table.
  bool HasContexts = false;

  // The current context, or the CLI errors for a file without contexts or
  // without the named one.
  Result<Context> Current() const;
};

Result<std::string> Path();
Result<Config> Load();
Status Save(const Config& cfg);

// The TOML text as Save writes it (nested tables indented by two blanks).
std::string Encode(const Config& cfg);
Result<Config> Decode(const std::string& text, const std::string& source);

// What the deployment publishes in aws-exports.json, turned into the
// addresses the program needs.
struct Exports {
  std::string AuthURL;
  std::string TokenURL;
  std::string APIURL;
  std::string ClientID;
  std::string DashboardURL;
  std::string RegistryAPIURL;  // never filled
};

// Decodes an exports document fetched from dashboard_url.
Result<Exports> DecodeExports(std::string_view body, const std::string& dashboard_url);
// GETs <dashboard>/aws-exports.json and decodes it.
Result<Exports> FetchExports(const vx::Context& ctx, const std::string& dashboard_url);

}  // namespace vx::oss::config
