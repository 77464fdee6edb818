#include "lib/aws/shared_config.h"

#include "lib/base/files.h"

namespace vx::aws {

namespace {
Result<IniFile> ReadIni(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) {
    if (text.error().Is(ErrFileNotFound)) return IniFile{};
    return Fail(text.error().Wrap("reading AWS shared file " + path));
  }
  return ParseIni(*text, path);
}
}  // namespace

std::optional<Profile> SharedConfig::FindProfile(const std::string& name) const {
  const IniSection* conf = config.Find(name == "default" ? "default" : "profile " + name);
  // The official tools also accept "[profile default]".
  if (!conf && name == "default") conf = config.Find("profile default");
  const IniSection* cred = credentials.Find(name);
  if (!conf && !cred) return std::nullopt;
  Profile p;
  p.name = name;
  if (conf) p.section = *conf;
  if (cred) {
    for (const auto& [k, v] : cred->values) p.section.values[k] = v;
    for (const auto& [k, v] : cred->nested) p.section.nested[k] = v;
  }
  return p;
}

const IniSection* SharedConfig::SsoSession(const std::string& name) const { return config.Find("sso-session " + name); }
const IniSection* SharedConfig::Services(const std::string& name) const { return config.Find("services " + name); }

Result<SharedConfig> LoadSharedConfig() {
  SharedConfig sc;
  sc.config_path = Getenv("AWS_CONFIG_FILE");
  if (sc.config_path.empty()) sc.config_path = "~/.aws/config";
  sc.credentials_path = Getenv("AWS_SHARED_CREDENTIALS_FILE");
  if (sc.credentials_path.empty()) sc.credentials_path = "~/.aws/credentials";
  sc.config_path = ExpandHome(sc.config_path);
  sc.credentials_path = ExpandHome(sc.credentials_path);
  auto conf = ReadIni(sc.config_path);
  if (!conf) return Fail(conf.error());
  auto cred = ReadIni(sc.credentials_path);
  if (!cred) return Fail(cred.error());
  sc.config = std::move(*conf);
  sc.credentials = std::move(*cred);
  return sc;
}

}  // namespace vx::aws
