#include "oss/pkg/config/config.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "lib/tomlsafe/tomlsafe.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"
#include "pkg/client/timeout.h"
#include "pkg/configfile/configfile.h"

namespace vx::oss::config {

namespace {

const configfile::Settings kFile{
    .env_var = "VELMORA_CONFIG_FILE",
    .home_dir = [] { return std::string(".velmora"); },
    .write = {.mode = 0600},
};

using tomlsafe::Key;
using tomlsafe::Quote;

// The record in Go's %+v form for the debug line (addresses only, no secrets).
std::string Describe(const Config& cfg) {
  std::string out = "{CurrentContext:" + cfg.CurrentContext + " Contexts:map[";
  bool first = true;
  for (const auto& [name, c] : cfg.Contexts) {
    out += fmt::format("{}{}:{{DashboardURL:{} APIURL:{} RegistryAPIURL:{}}}", first ? "" : " ", name, c.DashboardURL,
                       c.APIURL, c.RegistryAPIURL);
    first = false;
  }
  return out + "]}";
}

Status ReadString(const toml::table& t, const char* key, const std::string& where, std::string& out) {
  auto* n = t.get(key);
  if (!n) return Ok();
  auto* s = n->as_string();
  if (!s) return Fail(fmt::format("toml: {}{}: expected a string", where, key));
  out = s->get();
  return Ok();
}

}  // namespace

Result<Context> Config::Current() const {
  if (!HasContexts) return Fail(pesk::clierr::New("No contexts were found in Velmora config file."));
  auto it = Contexts.find(CurrentContext);
  if (it == Contexts.end())
    return Fail(pesk::clierr::New(fmt::format("Could not find context '{}' in Velmora config file", CurrentContext)));
  return it->second;
}

Result<std::string> Path() { return configfile::Path(kFile); }

std::string Encode(const Config& cfg) {
  std::string out = "current_context = " + Quote(cfg.CurrentContext) + "\n";
  if (!cfg.HasContexts && cfg.Contexts.empty()) return out;
  out += "\n[context]\n";
  for (const auto& [name, c] : cfg.Contexts) {
    out += "\n  [context." + Key(name) + "]\n";
    out += "    dashboard_url = " + Quote(c.DashboardURL) + "\n";
    if (!c.APIURL.empty()) out += "    api_url = " + Quote(c.APIURL) + "\n";
    if (!c.RegistryAPIURL.empty()) out += "    registry_api_url = " + Quote(c.RegistryAPIURL) + "\n";
  }
  return out;
}

Result<Config> Decode(const std::string& text, const std::string& source) {
  auto parsed = tomlsafe::Parse(text, source);
  if (!parsed) return Fail(parsed.error());
  const toml::table& tbl = *parsed;
  Config cfg;
  if (auto st = ReadString(tbl, "current_context", "", cfg.CurrentContext); !st) return Fail(st.error());
  auto* ctxs = tbl.get("context");
  if (!ctxs) return cfg;
  auto* t = ctxs->as_table();
  if (!t) return Fail("toml: context: expected a table");
  cfg.HasContexts = true;
  for (auto&& [k, v] : *t) {
    std::string name(k.str());
    auto* ct = v.as_table();
    std::string where = "context." + Key(name) + ".";
    if (!ct) return Fail(fmt::format("toml: context.{}: expected a table", Key(name)));
    Context c;
    for (auto [key, field] : {std::pair{"dashboard_url", &c.DashboardURL}, std::pair{"api_url", &c.APIURL},
                              std::pair{"registry_api_url", &c.RegistryAPIURL}})
      if (auto st = ReadString(*ct, key, where, *field); !st) return Fail(st.error());
    cfg.Contexts[name] = c;
  }
  return cfg;
}

Result<Config> Load() {
  auto path = Path();
  if (!path) return Fail(path.error());
  auto text = configfile::Read(kFile, *path);
  if (!text) return Fail(text.error());
  // A missing default file reads as an empty context table.
  if (!*text) return Config{.HasContexts = true};
  auto cfg = Decode(**text, *path);
  if (!cfg) return cfg;
  pesk::Debugw("loaded config", "cfg", Describe(*cfg));
  return cfg;
}

Status Save(const Config& cfg) {
  auto path = Path();
  if (!path) return Fail(path.error());
  return configfile::Write(kFile, *path, Encode(cfg));
}

Result<Exports> DecodeExports(std::string_view body, const std::string& dashboard_url) {
  Exports ex;
  try {
    auto doc = nlohmann::json::parse(body);
    if (!doc.is_object()) throw std::runtime_error("expected a JSON object");
    auto text = [](const nlohmann::json& obj, const char* key) -> std::string {
      if (!obj.is_object() || !obj.contains(key) || obj[key].is_null()) return "";
      return obj[key].get<std::string>();
    };
    const auto empty = nlohmann::json::object();
    const auto& auth = doc.contains("Auth") ? doc["Auth"] : empty;
    const auto& oauth = auth.is_object() && auth.contains("oauth") ? auth["oauth"] : empty;
    std::string domain = text(oauth, "domain");
    ex.ClientID = text(auth, "cliAppClientId");
    const auto& api = doc.contains("API") ? doc["API"] : empty;
    if (!api.is_object() || !api.contains("endpoints") || api["endpoints"].is_null() || api["endpoints"].empty())
      return Fail("velmora deployment has no API endpoints defined");
    const auto& endpoints = api["endpoints"];
    if (!endpoints.is_array()) throw std::runtime_error("API.endpoints: expected an array");
    ex.APIURL = text(endpoints[0], "endpoint");
    ex.AuthURL = "https://" + domain + "/oauth2/authorize";
    ex.TokenURL = "https://" + domain + "/oauth2/token";
  } catch (const std::exception& e) {
    return Fail(Error(e.what()).Wrap("decoding deployment exports"));
  }
  ex.DashboardURL = dashboard_url;
  return ex;
}

Result<Exports> FetchExports(const vx::Context& ctx, const std::string& dashboard_url) {
  auto u = http::ParseURL(dashboard_url);
  if (!u) return Fail(u.error().Wrap("parsing dashboard URL"));
  u->path = "/aws-exports.json";
  http::Request req;
  req.url = u->String();
  // As the API client: a stalled or endless answer ends the call.
  req.max_body = http::kMaxAPIAnswer;
  req.timeout = vx::client::RequestTimeout();
  if (req.url.empty()) return Fail(Error("empty URL").Wrap("building deployment exports request"));
  auto resp = http::DefaultClient()->Do(ctx, std::move(req));
  if (!resp) return Fail(resp.error().Wrap("making deployment exports request"));
  return DecodeExports(resp->body, dashboard_url);
}

}  // namespace vx::oss::config
