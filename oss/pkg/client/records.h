// Records of the self-hosted deployment's REST API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/json/record.h"

namespace vx::oss::client {

using json::Field;

struct Diagnostic {
  std::string level;  // "INFO", "WARNING", "ERROR"
  std::string code;
  std::string message;
};

struct TGHandler {
  std::string id;
  std::string runtime;
  std::string functionArn;
  std::string awsAccount;
  std::string awsRegion;
  bool healthy = false;
  std::vector<Diagnostic> diagnostics;
};

struct TargetGroupFrom {
  std::string publisher;
  std::string name;
  std::string version;
  std::string kind;
};

struct TargetGroup {
  std::string id;
  TargetGroupFrom from;
  std::string icon;
  nlohmann::json schema = nlohmann::json::object();
  std::string createdAt;
  std::string updatedAt;
};

struct TargetRoute {
  std::string targetGroupId;
  std::string handlerId;
  std::string kind;
  int64_t priority = 0;
  bool valid = false;
  std::vector<Diagnostic> diagnostics;
};

struct AccessRule {
  std::string id;
  std::string version;
  std::string name;
  std::string description;
  nlohmann::json target = nlohmann::json::object();
  nlohmann::json timeConstraints = nlohmann::json::object();
  bool isCurrent = false;
  std::string createdAt;
  std::string updatedAt;
};

struct OptionValue {
  std::string key, value;
};

struct LookupAccessRule {
  AccessRule accessRule;
  std::vector<OptionValue> selectableWithOptionValues;
};

struct ListHandlersResponse {
  std::string next;
  std::vector<TGHandler> res;
};
struct ListTargetGroupResponse {
  std::optional<std::string> next;
  std::vector<TargetGroup> targetGroups;
};
struct ListTargetRoutesResponse {
  std::optional<std::string> next;
  std::vector<TargetRoute> routes;
};
struct ListAccessRulesResponse {
  std::vector<AccessRule> accessRules;
  std::optional<std::string> next;
};

// Request bodies.
struct RegisterHandlerRequest {
  std::string id, runtime, awsAccount, awsRegion;
};
struct CreateTargetGroupRequest {
  std::string id;
  TargetGroupFrom from;
};
struct CreateTargetGroupLink {
  std::string deploymentId;
  std::string kind;
  int64_t priority = 0;
};

// Field tables: the API's keys, in the order `--output json` prints them.
// Decoding ignores unknown keys, leaves missing ones empty and fails on a
// value of the wrong type; request bodies are written with sorted keys.
constexpr auto FieldsOf(const Diagnostic*) {
  return std::tuple{Field("level", &Diagnostic::level), Field("code", &Diagnostic::code),
                    Field("message", &Diagnostic::message)};
}
constexpr auto FieldsOf(const TGHandler*) {
  return std::tuple{Field("id", &TGHandler::id),
                    Field("runtime", &TGHandler::runtime),
                    Field("functionArn", &TGHandler::functionArn),
                    Field("awsAccount", &TGHandler::awsAccount),
                    Field("awsRegion", &TGHandler::awsRegion),
                    Field("healthy", &TGHandler::healthy),
                    Field("diagnostics", &TGHandler::diagnostics)};
}
constexpr auto FieldsOf(const TargetGroupFrom*) {
  return std::tuple{Field("publisher", &TargetGroupFrom::publisher), Field("name", &TargetGroupFrom::name),
                    Field("version", &TargetGroupFrom::version), Field("kind", &TargetGroupFrom::kind)};
}
constexpr auto FieldsOf(const TargetGroup*) {
  return std::tuple{Field("id", &TargetGroup::id),
                    Field("from", &TargetGroup::from),
                    Field("icon", &TargetGroup::icon),
                    Field("schema", &TargetGroup::schema),
                    Field("createdAt", &TargetGroup::createdAt),
                    Field("updatedAt", &TargetGroup::updatedAt)};
}
constexpr auto FieldsOf(const TargetRoute*) {
  return std::tuple{Field("targetGroupId", &TargetRoute::targetGroupId),
                    Field("handlerId", &TargetRoute::handlerId),
                    Field("kind", &TargetRoute::kind),
                    Field("priority", &TargetRoute::priority),
                    Field("valid", &TargetRoute::valid),
                    Field("diagnostics", &TargetRoute::diagnostics)};
}
constexpr auto FieldsOf(const AccessRule*) {
  return std::tuple{Field("id", &AccessRule::id),
                    Field("version", &AccessRule::version),
                    Field("name", &AccessRule::name),
                    Field("description", &AccessRule::description),
                    Field("target", &AccessRule::target),
                    Field("timeConstraints", &AccessRule::timeConstraints),
                    Field("isCurrent", &AccessRule::isCurrent),
                    Field("createdAt", &AccessRule::createdAt),
                    Field("updatedAt", &AccessRule::updatedAt)};
}
constexpr auto FieldsOf(const OptionValue*) {
  return std::tuple{Field("key", &OptionValue::key), Field("value", &OptionValue::value)};
}
constexpr auto FieldsOf(const LookupAccessRule*) {
  return std::tuple{Field("accessRule", &LookupAccessRule::accessRule),
                    Field("selectableWithOptionValues", &LookupAccessRule::selectableWithOptionValues)};
}
constexpr auto FieldsOf(const ListHandlersResponse*) {
  return std::tuple{Field("next", &ListHandlersResponse::next), Field("res", &ListHandlersResponse::res)};
}
constexpr auto FieldsOf(const ListTargetGroupResponse*) {
  return std::tuple{Field("next", &ListTargetGroupResponse::next),
                    Field("targetGroups", &ListTargetGroupResponse::targetGroups)};
}
constexpr auto FieldsOf(const ListTargetRoutesResponse*) {
  return std::tuple{Field("next", &ListTargetRoutesResponse::next), Field("routes", &ListTargetRoutesResponse::routes)};
}
constexpr auto FieldsOf(const ListAccessRulesResponse*) {
  return std::tuple{Field("accessRules", &ListAccessRulesResponse::accessRules),
                    Field("next", &ListAccessRulesResponse::next)};
}
constexpr auto FieldsOf(const RegisterHandlerRequest*) {
  return std::tuple{Field("id", &RegisterHandlerRequest::id), Field("runtime", &RegisterHandlerRequest::runtime),
                    Field("awsAccount", &RegisterHandlerRequest::awsAccount),
                    Field("awsRegion", &RegisterHandlerRequest::awsRegion)};
}
constexpr auto FieldsOf(const CreateTargetGroupRequest*) {
  return std::tuple{Field("id", &CreateTargetGroupRequest::id), Field("from", &CreateTargetGroupRequest::from)};
}
constexpr auto FieldsOf(const CreateTargetGroupLink*) {
  return std::tuple{Field("deploymentId", &CreateTargetGroupLink::deploymentId),
                    Field("kind", &CreateTargetGroupLink::kind), Field("priority", &CreateTargetGroupLink::priority)};
}

// A record as `--output json` prints it (table order).
template <class T>
nlohmann::ordered_json ToJSON(const T& record) {
  return json::ToJSON<T, nlohmann::ordered_json>(record);
}
// A request body (sorted keys).
template <class T>
nlohmann::json Body(const T& record) {
  return json::ToJSON<T, nlohmann::json>(record);
}

}  // namespace vx::oss::client
