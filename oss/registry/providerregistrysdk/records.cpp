#include "oss/registry/providerregistrysdk/records.h"

#include "lib/json/record.h"

namespace vx::oss::registry {

using json::Field;
using json::kLenient;
using json::kLenientItems;
using json::kOmitEmpty;

// Field tables: the registry's keys in the order the records print them.
constexpr auto FieldsOf(const Provider*) {
  return std::tuple{Field("publisher", &Provider::publisher), Field("name", &Provider::name),
                    Field("version", &Provider::version)};
}
constexpr auto FieldsOf(const ConfigField*) {
  return std::tuple{Field("type", &ConfigField::type), Field("description", &ConfigField::description, kOmitEmpty),
                    Field("secret", &ConfigField::secret, kOmitEmpty)};
}
constexpr auto FieldsOf(const TargetField*) {
  return std::tuple{Field("type", &TargetField::type), Field("title", &TargetField::title, kOmitEmpty),
                    Field("description", &TargetField::description, kOmitEmpty),
                    Field("resource", &TargetField::resource, kOmitEmpty)};
}
constexpr auto FieldsOf(const Target*) {
  return std::tuple{Field("type", &Target::type), Field("properties", &Target::properties)};
}
constexpr auto FieldsOf(const Loader*) { return std::tuple{Field("title", &Loader::title)}; }
constexpr auto FieldsOf(const Resources*) {
  return std::tuple{Field("loaders", &Resources::loaders), Field("types", &Resources::types)};
}
constexpr auto FieldsOf(const SchemaMeta*) {
  return std::tuple{Field("framework", &SchemaMeta::framework, kOmitEmpty)};
}
constexpr auto FieldsOf(const Schema*) {
  return std::tuple{Field("$id", &Schema::id, kLenient),
                    Field("$schema", &Schema::schema, kLenient),
                    Field("config", &Schema::config),
                    Field("meta", &Schema::meta, kLenient),
                    Field("provider", &Schema::provider, kLenient),
                    Field("resources", &Schema::resources, kLenient),
                    Field("targets", &Schema::targets, kLenientItems)};
}
constexpr auto FieldsOf(const ProviderDetail*) {
  return std::tuple{Field("publisher", &ProviderDetail::publisher),
                    Field("name", &ProviderDetail::name),
                    Field("version", &ProviderDetail::version),
                    Field("lambdaAssetS3Arn", &ProviderDetail::lambdaAssetS3Arn),
                    Field("cfnTemplateS3Arn", &ProviderDetail::cfnTemplateS3Arn),
                    Field("schema", &ProviderDetail::schema),
                    Field("meta", &ProviderDetail::meta),
                    Field("createdAt", &ProviderDetail::createdAt),
                    Field("updatedAt", &ProviderDetail::updatedAt)};
}
constexpr auto FieldsOf(const ListProvidersResponse*) {
  return std::tuple{Field("providers", &ListProvidersResponse::providers), Field("next", &ListProvidersResponse::next)};
}
constexpr auto FieldsOf(const DiagnosticLog*) {
  return std::tuple{Field("level", &DiagnosticLog::level), Field("msg", &DiagnosticLog::msg)};
}
constexpr auto FieldsOf(const DescribeResponse*) {
  return std::tuple{Field("provider", &DescribeResponse::provider), Field("config", &DescribeResponse::config),
                    Field("healthy", &DescribeResponse::healthy), Field("diagnostics", &DescribeResponse::diagnostics),
                    Field("schema", &DescribeResponse::schema)};
}

namespace {

bool IsWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A record from a document that must be an object; `noun` names the
// document in that one error ("provider: expected an object"), the path
// names the field in the others.
template <class T>
Result<T> DecodeDocument(const nlohmann::json& j, const char* noun) {
  if (!j.is_object()) return Fail(std::string(noun) + (*noun ? ": " : "") + "expected an object");
  T out;
  if (auto e = json::DecodeInto(j, out)) return Fail(e->Text());
  return out;
}

}  // namespace

Result<Provider> ParseProvider(std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n) {
    if (!IsWord(text[i])) {
      ++i;
      continue;
    }
    // Every start inside one run of word characters ends the same way, so
    // only the run's first position needs trying.
    size_t p0 = i, p1 = i;
    while (p1 < n && IsWord(text[p1])) ++p1;
    size_t next = p1;
    if (p1 < n && text[p1] == '/') {
      size_t q0 = p1 + 1, q1 = q0;
      while (q1 < n && IsWord(text[q1])) ++q1;
      if (q1 > q0 && q1 < n && text[q1] == '@') {
        size_t v0 = q1 + 1, v1 = v0;
        while (v1 < n && text[v1] != '\n') ++v1;
        if (v1 > v0)
          return Provider{std::string(text.substr(p0, p1 - p0)), std::string(text.substr(q0, q1 - q0)),
                          std::string(text.substr(v0, v1 - v0))};
      }
    }
    i = next;
  }
  return Fail("invalid provider format: " + std::string(text));
}

std::vector<std::string> Schema::Kinds() const {
  std::vector<std::string> out;
  if (targets)
    for (const auto& [k, v] : *targets) out.push_back(k);
  return out;
}

std::string Schema::CompactJSON() const { return json::Encode(*this); }

Result<ProviderDetail> DecodeProviderDetail(std::string_view body) {
  auto j = json::Parse<nlohmann::json>(body);
  if (!j) return Fail(j.error());
  return DecodeDocument<ProviderDetail>(*j, "provider");
}

Result<ListProvidersResponse> DecodeListProviders(std::string_view body) {
  auto j = json::Parse<nlohmann::json>(body);
  if (!j) return Fail(j.error());
  return DecodeDocument<ListProvidersResponse>(*j, "");
}

Result<DescribeResponse> DecodeDescribeResponse(const nlohmann::json& j) {
  return DecodeDocument<DescribeResponse>(j, "describe response");
}

}  // namespace vx::oss::registry
