#include "oss/pkg/config/config.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "lib/base/files.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"

namespace vx::oss::config {

namespace {

constexpr const char* kEnvConfigFile = "VELMORA_CONFIG_FILE";

// A TOML basic string.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Key(const std::string& k) {
  bool bare = !k.empty();
  for (unsigned char c : k)
    if (!(std::isalnum(c) || c == '_' || c == '-')) bare = false;
  return bare ? k : Quote(k);
}

// The record in Go's %+v form for the debug line (addresses only, no secrets).
std::string Describe(const Config& cfg) {
  std::string out = "{CurrentContext:" + cfg.CurrentContext + " Contexts:map[";
  bool first = true;
  for (const auto& [name, c] : cfg.Contexts) {
    out += fmt::format("{}{}:{{DashboardURL:{} APIURL:{} RegistryAPIURL:{}}}", first ? "" : " ", name,
                       c.DashboardURL, c.APIURL, c.RegistryAPIURL);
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

// toml++ 3.3 assumes (undefined behaviour without assertions) that a table
// header's "[" or "[[" is followed by a key or "]". Lines that break that
// are refused before parsing; the file format has no arrays or multi-line
// strings where such a line could legitimately appear.
Status CheckTableHeaders(const std::string& text) {
  size_t line_no = 1;
  for (size_t pos = 0; pos <= text.size(); ++line_no) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t i = text.find_first_not_of(" \t", pos);
    if (i < end && text[i] == '[') {
      ++i;
      if (i < end && text[i] == '[') ++i;
      while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
      char c = i < end ? text[i] : '\n';
      bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '"' || c == '\'' ||
                c == ']' || (i == text.size());
      if (!ok) return Fail(fmt::format("toml: line {}: a table header needs a key", line_no));
    }
    pos = end + 1;
  }
  return Ok();
}

// toml++ 3.3 reaches an "unreachable" branch (undefined behaviour without
// assertions) for some characters outside ASCII wherever it looks for white
// space, which it may do on a malformed line even inside what was meant as
// a string. So the parser only ever sees ASCII: characters outside ASCII in
// double-quoted strings become \u escapes, in comments question marks, and
// anywhere else (literal strings included) the file is refused.
Result<std::string> ToASCII(const std::string& t) {
  std::string out;
  out.reserve(t.size());
  size_t line = 1;
  auto at = [&](size_t i, std::string_view s) { return t.compare(i, s.size(), s) == 0; };
  auto refuse = [&](const char* where) {
    return Fail(fmt::format("toml: line {}: characters outside ASCII are not allowed {}", line, where));
  };
  // Appends the UTF-8 sequence at t[i] as an escape; advances i to its last byte.
  auto escape = [&](size_t& i) -> bool {
    unsigned char b0 = static_cast<unsigned char>(t[i]);
    int n = b0 >= 0xF0 && b0 <= 0xF4 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
    if (n < 0 || i + static_cast<size_t>(n) >= t.size()) return false;
    uint32_t cp = b0 & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      unsigned char b = static_cast<unsigned char>(t[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    out += cp > 0xFFFF ? fmt::format("\\U{:08X}", cp) : fmt::format("\\u{:04X}", cp);
    i += static_cast<size_t>(n);
    return true;
  };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '#') {
      for (; i < t.size() && t[i] != '\n'; ++i) out += static_cast<unsigned char>(t[i]) >= 0x80 ? '?' : t[i];
      if (i < t.size()) {
        out += '\n';
        ++line;
      }
    } else if (c == '"' || c == '\'') {
      bool basic = c == '"';
      std::string_view quote = basic ? "\"\"\"" : "\'\'\'";
      bool multi = at(i, quote);
      size_t open = multi ? 3 : 1;
      out.append(t, i, open);
      i += open;
      for (; i < t.size(); ++i) {
        char d = t[i];
        if (d == '\n') {
          ++line;
          if (!multi) {
            out += d;
            break;
          }
        }
        if (static_cast<unsigned char>(d) >= 0x80) {
          if (!basic) return refuse("in single-quoted strings");
          if (!escape(i)) return Fail(fmt::format("toml: line {}: invalid UTF-8", line));
          continue;
        }
        if (basic && d == '\\' && i + 1 < t.size()) {
          if (static_cast<unsigned char>(t[i + 1]) >= 0x80)
            return Fail(fmt::format("toml: line {}: invalid escape sequence", line));
          out += d;
          out += t[++i];
          if (t[i] == '\n') ++line;
          continue;
        }
        if (d == c && (!multi || at(i, quote))) {
          out.append(t, i, multi ? 3 : 1);
          i += multi ? 2 : 0;
          break;
        }
        out += d;
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      return refuse("outside strings and comments");
    } else {
      if (c == '\n') ++line;
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<Context> Config::Current() const {
  if (!HasContexts) return Fail(pesk::clierr::New("No contexts were found in Velmora config file."));
  auto it = Contexts.find(CurrentContext);
  if (it == Contexts.end())
    return Fail(pesk::clierr::New(fmt::format("Could not find context '{}' in Velmora config file", CurrentContext)));
  return it->second;
}

Result<std::string> Path() {
  if (auto p = Getenv(kEnvConfigFile); !p.empty()) return p;
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  return *home + "/.velmora/config";
}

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
  // TOML allows no NUL anywhere, and toml++ 3.3 trips over one in a table
  // header (an assertion, undefined behaviour without it).
  if (auto nul = text.find('\0'); nul != std::string::npos)
    return Fail(fmt::format("toml: a NUL byte at offset {} is not allowed", nul));
  if (auto st = CheckTableHeaders(text); !st) return Fail(st.error());
  auto ascii = ToASCII(text);
  if (!ascii) return Fail(ascii.error());
  toml::table tbl;
  try {
    tbl = toml::parse(*ascii, std::string_view{source});
  } catch (const toml::parse_error& e) {
    return Fail(fmt::format("toml: line {}, column {}: {}", e.source().begin.line, e.source().begin.column,
                            e.description()));
  }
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
  bool from_env = !Getenv(kEnvConfigFile).empty();
  auto path = Path();
  if (!path) return Fail(path.error());
  pesk::Debugw("loading config", "path", *path);
  auto text = ReadFile(*path);
  if (!text) {
    // A missing default file reads as an empty context table.
    if (!from_env && text.error().Is(ErrFileNotFound)) return Config{.HasContexts = true};
    return Fail(text.error());
  }
  auto cfg = Decode(*text, *path);
  if (!cfg) return cfg;
  pesk::Debugw("loaded config", "cfg", Describe(*cfg));
  return cfg;
}

Status Save(const Config& cfg) {
  auto path = Path();
  if (!path) return Fail(path.error());
  if (Getenv(kEnvConfigFile).empty()) {
    auto dir = path->substr(0, path->rfind('/'));
    if (auto st = MakeDirs(dir, 0777); !st) return st;
  }
  if (auto st = WriteFileAtomic(*path, Encode(cfg), {.mode = 0600}); !st)
    return Fail(st.error().Wrap("writing config file " + *path));
  return Ok();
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
  if (req.url.empty()) return Fail(Error("empty URL").Wrap("building deployment exports request"));
  auto resp = http::DefaultClient()->Do(ctx, std::move(req));
  if (!resp) return Fail(resp.error().Wrap("making deployment exports request"));
  return DecodeExports(resp->body, dashboard_url);
}

}  // namespace vx::oss::config
