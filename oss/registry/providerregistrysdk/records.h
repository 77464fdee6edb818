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

// A configuration value the provider's deployment needs.
struct ConfigField {
  std::string type;
  std::string description;
  bool secret = false;
};

struct TargetField {
  std::string type;
  std::string title;
  std::string description;
  std::string resource;  // the resource type whose values fill the field
};

// One kind of target the provider grants access to.
struct Target {
  std::string type;
  std::map<std::string, TargetField> properties;
};

struct Loader {
  std::string title;
};

struct Resources {
  std::optional<std::map<std::string, Loader>> loaders;
  std::optional<nlohmann::json> types;  // free-form
};

struct SchemaMeta {
  std::string framework;
};

// What a provider needs and grants. Only `config` and `targets` are read by
// the program and must have their shape; the other parts are kept for
// printing, a value of another type reading as empty.
struct Schema {
  std::string id;      // "$id"
  std::string schema;  // "$schema"
  std::optional<std::map<std::string, ConfigField>> config;
  SchemaMeta meta;
  std::optional<Provider> provider;
  std::optional<Resources> resources;
  std::optional<std::map<std::string, Target>> targets;

  // The target kinds, sorted (empty without a targets map).
  std::vector<std::string> Kinds() const;
  // Compact JSON: $id, $schema, config, meta, provider, resources, targets
  // (absent optional ones left out), map keys sorted, the fields of each
  // nested record in record order, empty optional texts and a false
  // `secret` left out; keys the records do not know are not kept.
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

// Decoding errors name the field: "providers[0].schema.config: expected an
// object".
Result<ProviderDetail> DecodeProviderDetail(std::string_view body);
Result<ListProvidersResponse> DecodeListProviders(std::string_view body);
Result<DescribeResponse> DecodeDescribeResponse(const nlohmann::json& j);

}  // namespace vx::oss::registry
