#include "oss/registry/providerregistrysdk/records.h"

#include <stdexcept>

namespace vx::oss::registry {

namespace {

bool IsWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A text member; absent or null reads as empty, any other type throws.
std::string Text(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) throw std::runtime_error("expected an object");
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::runtime_error(std::string(key) + ": expected a string");
  return it->get<std::string>();
}

const nlohmann::json* Member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Provider DecodeProvider(const nlohmann::json& j) {
  if (j.is_null()) return {};
  return {Text(j, "publisher"), Text(j, "name"), Text(j, "version")};
}

Schema SchemaOrThrow(const nlohmann::json& j) {
  Schema s;
  if (j.is_null()) return s;
  if (!j.is_object()) throw std::runtime_error("schema: expected an object");
  s.raw = j;
  if (auto* c = Member(j, "config")) {
    if (!c->is_object()) throw std::runtime_error("schema.config: expected an object");
    std::map<std::string, ConfigField> fields;
    for (auto it = c->begin(); it != c->end(); ++it) {
      ConfigField f;
      f.type = Text(it.value(), "type");
      f.description = Text(it.value(), "description");
      if (auto* sec = Member(it.value(), "secret")) {
        if (!sec->is_boolean()) throw std::runtime_error("schema.config." + it.key() + ".secret: expected a boolean");
        f.secret = sec->get<bool>();
      }
      fields[it.key()] = f;
    }
    s.config = std::move(fields);
  }
  if (auto* t = Member(j, "targets")) {
    if (!t->is_object()) throw std::runtime_error("schema.targets: expected an object");
    std::map<std::string, nlohmann::json> targets;
    for (auto it = t->begin(); it != t->end(); ++it) targets[it.key()] = it.value();
    s.targets = std::move(targets);
  }
  return s;
}

ProviderDetail DetailOrThrow(const nlohmann::json& j) {
  if (!j.is_object()) throw std::runtime_error("provider: expected an object");
  ProviderDetail d;
  d.publisher = Text(j, "publisher");
  d.name = Text(j, "name");
  d.version = Text(j, "version");
  d.lambdaAssetS3Arn = Text(j, "lambdaAssetS3Arn");
  d.cfnTemplateS3Arn = Text(j, "cfnTemplateS3Arn");
  if (auto* s = Member(j, "schema")) d.schema = SchemaOrThrow(*s);
  if (auto* m = Member(j, "meta")) d.meta = *m;
  d.createdAt = Text(j, "createdAt");
  d.updatedAt = Text(j, "updatedAt");
  return d;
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

namespace {

// The schema as its records print it: fields in record order, map keys
// sorted, keys the records do not know left out, empty optional texts and
// a false `secret` omitted.
using OJ = nlohmann::ordered_json;

const nlohmann::json* Field(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

std::string TextField(const nlohmann::json& j, const char* key) {
  const auto* v = Field(j, key);
  return v && v->is_string() ? v->get<std::string>() : "";
}

void OptText(OJ& out, const nlohmann::json& j, const char* key) {
  if (auto t = TextField(j, key); !t.empty()) out[key] = t;
}

// A map of name -> record; nlohmann::json objects iterate in sorted order.
template <class F>
OJ SortedMap(const nlohmann::json& j, F&& record) {
  OJ out = OJ::object();
  if (j.is_object())
    for (const auto& [k, v] : j.items()) out[k] = record(v);
  return out;
}

OJ ConfigFieldJSON(const nlohmann::json& f) {
  OJ out = {{"type", TextField(f, "type")}};
  OptText(out, f, "description");
  if (const auto* s = Field(f, "secret"); s && s->is_boolean() && s->get<bool>()) out["secret"] = true;
  return out;
}

OJ TargetJSON(const nlohmann::json& t) {
  OJ out = {{"type", TextField(t, "type")}};
  const auto* props = Field(t, "properties");
  out["properties"] = SortedMap(props ? *props : nlohmann::json::object(), [](const nlohmann::json& p) {
    OJ f = {{"type", TextField(p, "type")}};
    for (const char* k : {"title", "description", "resource"}) OptText(f, p, k);
    return f;
  });
  return out;
}

OJ ResourcesJSON(const nlohmann::json& r) {
  OJ out = OJ::object();
  if (const auto* l = Field(r, "loaders"))
    out["loaders"] = SortedMap(*l, [](const nlohmann::json& v) { return OJ{{"title", TextField(v, "title")}}; });
  if (const auto* t = Field(r, "types")) out["types"] = OJ(*t);  // free-form: kept, keys sorted
  return out;
}

}  // namespace

std::string Schema::CompactJSON() const {
  OJ out = OJ::object();
  out["$id"] = TextField(raw, "$id");
  out["$schema"] = TextField(raw, "$schema");
  if (const auto* c = Field(raw, "config")) out["config"] = SortedMap(*c, ConfigFieldJSON);
  OJ meta = OJ::object();
  if (const auto* m = Field(raw, "meta")) OptText(meta, *m, "framework");
  out["meta"] = meta;
  if (const auto* p = Field(raw, "provider"))
    out["provider"] = {{"publisher", TextField(*p, "publisher")},
                       {"name", TextField(*p, "name")},
                       {"version", TextField(*p, "version")}};
  if (const auto* r = Field(raw, "resources")) out["resources"] = ResourcesJSON(*r);
  if (const auto* t = Field(raw, "targets")) out["targets"] = SortedMap(*t, TargetJSON);
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Schema> DecodeSchema(const nlohmann::json& j) {
  try {
    return SchemaOrThrow(j);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<ProviderDetail> DecodeProviderDetail(const nlohmann::json& j) {
  try {
    return DetailOrThrow(j);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<ListProvidersResponse> DecodeListProviders(std::string_view body) {
  try {
    auto j = nlohmann::json::parse(body);
    if (!j.is_object()) throw std::runtime_error("expected an object");
    ListProvidersResponse out;
    if (auto* p = Member(j, "providers")) {
      if (!p->is_array()) throw std::runtime_error("providers: expected an array");
      for (const auto& item : *p) out.providers.push_back(DetailOrThrow(item));
    }
    if (auto* nx = Member(j, "next")) {
      if (!nx->is_string()) throw std::runtime_error("next: expected a string");
      out.next = nx->get<std::string>();
    }
    return out;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<DescribeResponse> DecodeDescribeResponse(const nlohmann::json& j) {
  try {
    if (!j.is_object()) throw std::runtime_error("describe response: expected an object");
    DescribeResponse d;
    if (auto* p = Member(j, "provider")) d.provider = DecodeProvider(*p);
    if (auto* c = Member(j, "config")) d.config = *c;
    if (auto* h = Member(j, "healthy")) {
      if (!h->is_boolean()) throw std::runtime_error("healthy: expected a boolean");
      d.healthy = h->get<bool>();
    }
    if (auto* diags = Member(j, "diagnostics")) {
      if (!diags->is_array()) throw std::runtime_error("diagnostics: expected an array");
      for (const auto& item : *diags) d.diagnostics.push_back({Text(item, "level"), Text(item, "msg")});
    }
    if (auto* s = Member(j, "schema")) d.schema = SchemaOrThrow(*s);
    return d;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace vx::oss::registry
