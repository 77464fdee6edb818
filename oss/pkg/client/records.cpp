#include "oss/pkg/client/records.h"

#include <stdexcept>

namespace vx::oss::client {

namespace {

using json = nlohmann::json;

const json* Member(const json& obj, const char* key) {
  if (!obj.is_object()) throw std::runtime_error("expected an object");
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string Text(const json& obj, const char* key) {
  auto* m = Member(obj, key);
  if (!m) return "";
  if (!m->is_string()) throw std::runtime_error(std::string(key) + ": expected a string");
  return m->get<std::string>();
}

std::optional<std::string> OptText(const json& obj, const char* key) {
  if (!Member(obj, key)) return std::nullopt;
  return Text(obj, key);
}

bool Bool(const json& obj, const char* key) {
  auto* m = Member(obj, key);
  if (!m) return false;
  if (!m->is_boolean()) throw std::runtime_error(std::string(key) + ": expected a boolean");
  return m->get<bool>();
}

int64_t Int(const json& obj, const char* key) {
  auto* m = Member(obj, key);
  if (!m) return 0;
  if (!m->is_number_integer()) throw std::runtime_error(std::string(key) + ": expected an integer");
  return m->get<int64_t>();
}

json Object(const json& obj, const char* key) {
  auto* m = Member(obj, key);
  return m ? *m : json::object();
}

template <class T, class F>
std::vector<T> ListOf(const json& obj, const char* key, F item) {
  std::vector<T> out;
  auto* m = Member(obj, key);
  if (!m) return out;
  if (!m->is_array()) throw std::runtime_error(std::string(key) + ": expected an array");
  for (const auto& x : *m) out.push_back(item(x));
  return out;
}

Diagnostic Diag(const json& j) { return {Text(j, "level"), Text(j, "code"), Text(j, "message")}; }

TGHandler Handler(const json& j) {
  TGHandler h;
  h.id = Text(j, "id");
  h.runtime = Text(j, "runtime");
  h.functionArn = Text(j, "functionArn");
  h.awsAccount = Text(j, "awsAccount");
  h.awsRegion = Text(j, "awsRegion");
  h.healthy = Bool(j, "healthy");
  h.diagnostics = ListOf<Diagnostic>(j, "diagnostics", Diag);
  return h;
}

TargetGroup Group(const json& j) {
  TargetGroup g;
  g.id = Text(j, "id");
  if (auto* f = Member(j, "from"))
    g.from = {Text(*f, "publisher"), Text(*f, "name"), Text(*f, "version"), Text(*f, "kind")};
  g.icon = Text(j, "icon");
  g.schema = Object(j, "schema");
  g.createdAt = Text(j, "createdAt");
  g.updatedAt = Text(j, "updatedAt");
  return g;
}

TargetRoute Route(const json& j) {
  TargetRoute r;
  r.targetGroupId = Text(j, "targetGroupId");
  r.handlerId = Text(j, "handlerId");
  r.kind = Text(j, "kind");
  r.priority = Int(j, "priority");
  r.valid = Bool(j, "valid");
  r.diagnostics = ListOf<Diagnostic>(j, "diagnostics", Diag);
  return r;
}

AccessRule Rule(const json& j) {
  AccessRule r;
  r.id = Text(j, "id");
  r.version = Text(j, "version");
  r.name = Text(j, "name");
  r.description = Text(j, "description");
  r.target = Object(j, "target");
  r.timeConstraints = Object(j, "timeConstraints");
  r.isCurrent = Bool(j, "isCurrent");
  r.createdAt = Text(j, "createdAt");
  r.updatedAt = Text(j, "updatedAt");
  return r;
}

template <class F>
auto Guard(F f) -> Result<decltype(f())> {
  try {
    return f();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

Result<TGHandler> DecodeTGHandler(const json& j) {
  return Guard([&] { return Handler(j); });
}
Result<ListHandlersResponse> DecodeListHandlers(const json& j) {
  return Guard([&] { return ListHandlersResponse{Text(j, "next"), ListOf<TGHandler>(j, "res", Handler)}; });
}
Result<TargetGroup> DecodeTargetGroup(const json& j) {
  return Guard([&] { return Group(j); });
}
Result<ListTargetGroupResponse> DecodeListTargetGroups(const json& j) {
  return Guard(
      [&] { return ListTargetGroupResponse{OptText(j, "next"), ListOf<TargetGroup>(j, "targetGroups", Group)}; });
}
Result<TargetRoute> DecodeTargetRoute(const json& j) {
  return Guard([&] { return Route(j); });
}
Result<ListTargetRoutesResponse> DecodeListTargetRoutes(const json& j) {
  return Guard([&] { return ListTargetRoutesResponse{OptText(j, "next"), ListOf<TargetRoute>(j, "routes", Route)}; });
}
Result<ListAccessRulesResponse> DecodeListAccessRules(const json& j) {
  return Guard([&] { return ListAccessRulesResponse{ListOf<AccessRule>(j, "accessRules", Rule), OptText(j, "next")}; });
}
Result<std::vector<LookupAccessRule>> DecodeLookupAccessRules(const json& j) {
  return Guard([&] {
    if (!j.is_array()) throw std::runtime_error("expected an array");
    std::vector<LookupAccessRule> out;
    for (const auto& item : j) {
      LookupAccessRule l;
      if (auto* r = Member(item, "accessRule")) l.accessRule = Rule(*r);
      if (auto* v = Member(item, "selectableWithOptionValues")) {
        if (!v->is_array()) throw std::runtime_error("selectableWithOptionValues: expected an array");
        for (const auto& kv : *v) l.selectableWithOptionValues.emplace_back(Text(kv, "key"), Text(kv, "value"));
      }
      out.push_back(std::move(l));
    }
    return out;
  });
}

json ToJSON(const RegisterHandlerRequest& r) {
  return {{"awsAccount", r.awsAccount}, {"awsRegion", r.awsRegion}, {"id", r.id}, {"runtime", r.runtime}};
}
json ToJSON(const CreateTargetGroupRequest& r) {
  return {{"from",
           {{"kind", r.from.kind}, {"name", r.from.name}, {"publisher", r.from.publisher}, {"version", r.from.version}}},
          {"id", r.id}};
}
json ToJSON(const CreateTargetGroupLink& r) {
  return {{"deploymentId", r.deploymentId}, {"kind", r.kind}, {"priority", r.priority}};
}

namespace {

nlohmann::ordered_json Diagnostics(const std::vector<Diagnostic>& ds) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& d : ds) out.push_back({{"level", d.level}, {"code", d.code}, {"message", d.message}});
  return out;
}

}  // namespace

nlohmann::ordered_json ToJSON(const TGHandler& h) {
  return {{"id", h.id},           {"runtime", h.runtime},     {"functionArn", h.functionArn},
          {"awsAccount", h.awsAccount}, {"awsRegion", h.awsRegion}, {"healthy", h.healthy},
          {"diagnostics", Diagnostics(h.diagnostics)}};
}

nlohmann::ordered_json ToJSON(const TargetGroup& g) {
  return {{"id", g.id},
          {"from", {{"publisher", g.from.publisher}, {"name", g.from.name}, {"version", g.from.version}, {"kind", g.from.kind}}},
          {"icon", g.icon},
          {"schema", nlohmann::ordered_json(g.schema)},
          {"createdAt", g.createdAt},
          {"updatedAt", g.updatedAt}};
}

nlohmann::ordered_json ToJSON(const TargetRoute& r) {
  return {{"targetGroupId", r.targetGroupId}, {"handlerId", r.handlerId}, {"kind", r.kind},
          {"priority", r.priority},           {"valid", r.valid},         {"diagnostics", Diagnostics(r.diagnostics)}};
}

nlohmann::ordered_json ToJSON(const AccessRule& r) {
  return {{"id", r.id},
          {"version", r.version},
          {"name", r.name},
          {"description", r.description},
          {"target", nlohmann::ordered_json(r.target)},
          {"timeConstraints", nlohmann::ordered_json(r.timeConstraints)},
          {"isCurrent", r.isCurrent},
          {"createdAt", r.createdAt},
          {"updatedAt", r.updatedAt}};
}

nlohmann::ordered_json ToJSON(const LookupAccessRule& r) {
  auto values = nlohmann::ordered_json::array();
  for (const auto& [k, v] : r.selectableWithOptionValues) values.push_back({{"key", k}, {"value", v}});
  return {{"accessRule", ToJSON(r.accessRule)}, {"selectableWithOptionValues", values}};
}

}  // namespace vx::oss::client
