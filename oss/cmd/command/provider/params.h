// Naming rules of provider deployments: handler and target group IDs, stack
// parameter keys, the SSM names of secret values, --config values, and the
// shell quoting of printed command lines.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "oss/registry/providerregistrysdk/records.h"

namespace vx::oss::cmd::provider {

// "vx-handler-" + publisher + "-" + name.
std::string DefaultHandlerID(const registry::Provider& p);
// The handler ID without a leading "vx-handler-" (when longer than 10
// characters and starting with it), else the handler ID.
std::string DefaultTargetGroupID(const std::string& handler_id);
// api_url -> ApiUrl; empty pieces are skipped.
std::string PascalCase(const std::string& key);
// The stack parameter of a config key: PascalCase, "Secret" appended for secrets.
std::string ParameterKey(const std::string& key, bool secret);
// "/velmora/provider/<publisher>/<name>/<handler>/<key>"
std::string SecretName(const registry::Provider& p, const std::string& handler_id, const std::string& key);
inline constexpr const char* kSecretScheme = "awsssm://";

// --config key=value items, split at the first "="; later keys win.
Result<std::map<std::string, std::string>> ParseConfigValues(const std::vector<std::string>& items);

// A word as the shell reads it: bare when it holds only safe characters,
// else in single quotes.
std::string ShellWord(const std::string& s);
// The text inside double quotes when that carries it unchanged ("..."),
// else in single quotes.
std::string ShellQuoted(const std::string& s);

}  // namespace vx::oss::cmd::provider
