// The shared AWS files: ~/.aws/config and ~/.aws/credentials (or the paths
// in AWS_CONFIG_FILE / AWS_SHARED_CREDENTIALS_FILE, with "~", $VAR and
// ${VAR} expanded), read once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/aws/ini.h"

namespace vx::aws {

// One profile as the official tools see it: its config-file section
// ("[default]" or "[profile NAME]") overlaid by its credentials-file section
// ("[NAME]"), whose values win. The two sections stay readable on their own
// because the tools treat keys in each file at a different step.
struct Profile {
  std::string name;
  IniSection section;                // merged
  IniSection config_section{};       // from the config file alone
  IniSection credentials_section{};  // from the credentials file alone
  std::string Get(std::string_view key) const { return section.Get(key); }
  bool Has(std::string_view key) const { return section.Has(key); }
};

struct SharedConfig {
  std::string config_path;
  std::string credentials_path;
  IniFile config;
  IniFile credentials;
  // Config-file sections by kind and name: "[profile  dev]", "[profile\tdev]"
  // and "[profile "dev"]" all name profile dev.
  std::map<std::string, IniSection> profiles;
  std::map<std::string, IniSection> sso_sessions;
  std::map<std::string, IniSection> services;

  // nullopt when neither file has the profile.
  std::optional<Profile> FindProfile(const std::string& name) const;
  const IniSection* SsoSession(const std::string& name) const;
  const IniSection* Services(const std::string& name) const;
};

// Splits a section header into words as a shell would ("profile \"my dev\""
// gives profile, my dev); nullopt for an unbalanced quote.
std::optional<std::vector<std::string>> SplitHeaderWords(std::string_view header);

// Expands a leading "~" and then $NAME and ${NAME}; unknown names stay as
// written.
std::string ExpandPath(const std::string& path);

// Builds the by-name indexes of a parsed config file.
void IndexConfigSections(SharedConfig& sc);

// Reads both files; missing files count as empty, unreadable or malformed
// ones are errors naming the file.
Result<SharedConfig> LoadSharedConfig();

}  // namespace vx::aws
