// Records of the provider registry API and the provider identifier
// "publisher/name@version".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace vx::oss::registry {

struct Provider {
  std::string publisher;
  std::string name;
  std::string version;
  // "publisher/name@version"
  std::string String() const { return publisher + "/" + name + "@" + version; }
  bool operator==(const Provider&) const = default;
};

// Finds the first "publisher/name@version" in the text: word characters and
// hyphens, a slash, word characters and hyphens, an at sign, then the rest
// of the line (at least one character). "invalid provider format: <text>"
// when there is none.
Result<Provider> ParseProvider(std::string_view text);

struct ConfigField {
  std::string type;
  std::string description;
  bool secret = false;
};

struct Schema {
  // Only the parts the program reads are typed; the whole document is kept
  // for printing it back.
  std::optional<std::map<std::string, ConfigField>> config;
  std::optional<std::map<std::string, nlohmann::json>> targets;
  nlohmann::json raw = nlohmann::json::object();

  // The target kinds, sorted (empty without a targets map).
  std::vector<std::string> Kinds() const;
  // Compact JSON: $id, $schema, config, meta, provider, resources, targets
  // (absent optional ones left out), map keys sorted, the fields of each
  // nested record in record order; keys the records do not know are left
  // out.
  std::string CompactJSON() const;
};

struct ProviderDetail {
  std::string publisher;
  std::string name;
  std::string version;
  std::string lambdaAssetS3Arn;
  std::string cfnTemplateS3Arn;
  registry::Schema schema;
  nlohmann::json meta;  // null when absent
  std::string createdAt;
  std::string updatedAt;

  Provider Base() const { return {publisher, name, version}; }
  std::string String() const { return Base().String(); }
};

struct ListProvidersResponse {
  std::vector<ProviderDetail> providers;
  std::optional<std::string> next;
};

struct DiagnosticLog {
  std::string level;  // "INFO", "ERROR", "WARNING"
  std::string msg;
};

// A handler's answer to a describe request.
struct DescribeResponse {
  Provider provider;
  nlohmann::json config;
  bool healthy = false;
  std::vector<DiagnosticLog> diagnostics;
  registry::Schema schema;
};

Result<Schema> DecodeSchema(const nlohmann::json& j);
Result<ProviderDetail> DecodeProviderDetail(const nlohmann::json& j);
Result<ListProvidersResponse> DecodeListProviders(std::string_view body);
Result<DescribeResponse> DecodeDescribeResponse(const nlohmann::json& j);

}  // namespace vx::oss::registry
