// The shared AWS files: ~/.aws/config and ~/.aws/credentials (or the paths
// in AWS_CONFIG_FILE / AWS_SHARED_CREDENTIALS_FILE), read once.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "lib/aws/ini.h"

namespace vx::aws {

// One profile as the official tools see it: its config-file section
// ("[default]" or "[profile NAME]") overlaid by its credentials-file section
// ("[NAME]"), whose values win.
struct Profile {
  std::string name;
  IniSection section;
  std::string Get(std::string_view key) const { return section.Get(key); }
  bool Has(std::string_view key) const { return section.Has(key); }
};

struct SharedConfig {
  std::string config_path;
  std::string credentials_path;
  IniFile config;
  IniFile credentials;

  // nullopt when neither file has the profile.
  std::optional<Profile> FindProfile(const std::string& name) const;
  const IniSection* SsoSession(const std::string& name) const;
  const IniSection* Services(const std::string& name) const;
};

// Reads both files; missing files count as empty, unreadable or malformed
// ones are errors naming the file.
Result<SharedConfig> LoadSharedConfig();

}  // namespace vx::aws
