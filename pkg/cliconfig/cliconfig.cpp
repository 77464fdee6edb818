#include "pkg/cliconfig/cliconfig.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <toml++/toml.h>

#include "internal/build/build.h"
#include "lib/tomlsafe/tomlsafe.h"
#include "lib/base/files.h"
#include "lib/base/text.h"
#include "pkg/configfile/configfile.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"

namespace vx::cliconfig {

namespace {

const configfile::Settings kFile{
    .env_var = "VELMORA_CLOUD_CONFIG_FILE",
    .home_dir = [] { return std::string(build::IsDev() ? ".velmora-cloud-dev" : ".velmora-cloud"); },
    .write = {.mode = 0600, .keep_existing_mode = true},
};

using tomlsafe::Key;
using tomlsafe::Quote;

// The record in Go's %+v form for the debug line.
std::string Describe(const Config& cfg) {
  std::string out = "{CurrentContext:" + cfg.CurrentContext + " Contexts:map[";
  bool first = true;
  if (cfg.Contexts)
    for (const auto& [name, ctx] : *cfg.Contexts) {
      out += fmt::format("{}{}:{{OrgSlug:{}}}", first ? "" : " ", name, ctx.OrgSlug);
      first = false;
    }
  return out + "]}";
}

}  // namespace

Result<Context> Config::Current() const {
  if (!Contexts) return Fail(pesk::clierr::New("No contexts were found in Velmora Cloud config file."));
  auto it = Contexts->find(CurrentContext);
  if (it == Contexts->end())
    return Fail(
        pesk::clierr::New(fmt::format("Could not find context '{}' in Velmora Cloud config file", CurrentContext)));
  return it->second;
}

std::string Config::CurrentOrEmpty() const {
  if (!Contexts) return "";
  auto it = Contexts->find(CurrentContext);
  return it == Contexts->end() ? "" : it->second.OrgSlug;
}

Result<std::string> Path() { return configfile::Path(kFile); }

std::string Encode(const Config& cfg) {
  std::string out = "current_context = " + Quote(cfg.CurrentContext) + "\n";
  if (!cfg.Contexts) return out;
  out += "\n[context]\n";
  for (const auto& [name, ctx] : *cfg.Contexts) {
    out += "  [context." + Key(name) + "]\n";
    out += "    org = " + Quote(ctx.OrgSlug) + "\n";
  }
  return out;
}

Result<Config> Decode(const std::string& text, const std::string& source) {
  auto parsed = tomlsafe::Parse(text, source);
  if (!parsed) return Fail(parsed.error());
  const toml::table& tbl = *parsed;
  Config cfg;
  if (auto* n = tbl.get("current_context")) {
    auto* s = n->as_string();
    if (!s) return Fail("toml: current_context: expected a string");
    cfg.CurrentContext = s->get();
  }
  auto* ctxs = tbl.get("context");
  if (!ctxs) {
    cfg.Contexts.reset();
    return cfg;
  }
  auto* t = ctxs->as_table();
  if (!t) return Fail("toml: context: expected a table");
  for (auto&& [k, v] : *t) {
    std::string name(k.str());
    auto* ct = v.as_table();
    if (!ct) return Fail(fmt::format("toml: context.{}: expected a table", Key(name)));
    Context c;
    if (auto* o = ct->get("org")) {
      auto* s = o->as_string();
      if (!s) return Fail(fmt::format("toml: context.{}.org: expected a string", Key(name)));
      c.OrgSlug = s->get();
    }
    (*cfg.Contexts)[name] = c;
  }
  return cfg;
}

namespace {

// Load, telling a file that could not be decoded (*undecodable) from one
// that could not be read.
Result<Config> LoadFrom(const std::string& path, bool* undecodable) {
  auto text = configfile::Read(kFile, path);
  if (!text) return Fail(text.error());
  if (!*text) return Config{};
  auto cfg = Decode(**text, path);
  if (!cfg) {
    *undecodable = true;
    return cfg;
  }
  pesk::Debugw("loaded config", "cfg", Describe(*cfg));
  return cfg;
}

// Bytes outside printable ASCII as \xNN, so the message itself stays readable.
std::string EscapeBytes(const std::string& s) {
  std::string out;
  for (unsigned char c : s)
    out += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
  return out;
}

}  // namespace

Status CheckName(const std::string& name) {
  if (IsValidUTF8(name)) return Ok();
  return Fail(fmt::format("the organization name \"{}\" is not valid UTF-8", EscapeBytes(name)));
}

pesk::clierr::Msg LogInHint(const std::string& command) {
  return pesk::clierr::Infof("To log in to Velmora Cloud, run: '%s'", command);
}

Result<Config> Load() {
  auto path = Path();
  if (!path) return Fail(path.error());
  bool undecodable = false;
  auto cfg = LoadFrom(*path, &undecodable);
  if (cfg || !undecodable) return cfg;
  return Fail(pesk::clierr::New(
      cfg.error().Text(),
      pesk::clierr::Infof("The configuration file %s cannot be read; run 'vx login' to move it aside and start afresh",
                          *path)));
}

Result<Config> LoadOrMoveAside() {
  auto path = Path();
  if (!path) return Fail(path.error());
  bool undecodable = false;
  auto cfg = LoadFrom(*path, &undecodable);
  if (cfg || !undecodable) return cfg;
  const std::string aside = *path + ".bak";
  auto target = WriteTarget(*path);
  if (!target) return Fail(target.error());
  if (::rename(target->c_str(), aside.c_str()) != 0)
    return Fail(cfg.error().Wrap("the configuration file " + *path + " cannot be read, and moving it aside failed (" +
                                 std::strerror(errno) + ")"));
  pesk::Warnf("The configuration file %s could not be read (%s); it was moved to %s and a new one will be written",
              *path, cfg.error().Text(), aside);
  return Config{};
}

Status Save(const Config& cfg) {
  auto path = Path();
  if (!path) return Fail(path.error());
  Status names = CheckName(cfg.CurrentContext);
  if (cfg.Contexts)
    for (const auto& [name, ctx] : *cfg.Contexts)
      if (names) names = CheckName(name) ? CheckName(ctx.OrgSlug) : CheckName(name);
  if (!names) return Fail(names.error().Wrap("writing config file " + *path));
  return configfile::Write(kFile, *path, Encode(cfg));
}

Result<std::string> Current() {
  auto cfg = Load();
  if (!cfg) return Fail(cfg.error());
  if (cfg->CurrentContext.empty())
    return Fail(pesk::clierr::New(
        "your config file is invalid because no current organization is set, try running 'vx login'", LogInHint()));
  if (!cfg->Contexts || !cfg->Contexts->contains(cfg->CurrentContext))
    return Fail(
        "your config file is invalid because the current organization is set, but it does not exist in the "
        "available contexts, try running 'vx login'");
  return cfg->Contexts->at(cfg->CurrentContext).OrgSlug;
}

}  // namespace vx::cliconfig
