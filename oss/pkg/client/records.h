// Records of the self-hosted deployment's REST API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace vx::oss::client {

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

struct LookupAccessRule {
  AccessRule accessRule;
  std::vector<std::pair<std::string, std::string>> selectableWithOptionValues;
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

// Decoders (unknown keys ignored, missing keys empty, wrong types errors).
Result<TGHandler> DecodeTGHandler(const nlohmann::json& j);
Result<ListHandlersResponse> DecodeListHandlers(const nlohmann::json& j);
Result<TargetGroup> DecodeTargetGroup(const nlohmann::json& j);
Result<ListTargetGroupResponse> DecodeListTargetGroups(const nlohmann::json& j);
Result<TargetRoute> DecodeTargetRoute(const nlohmann::json& j);
Result<ListTargetRoutesResponse> DecodeListTargetRoutes(const nlohmann::json& j);
Result<ListAccessRulesResponse> DecodeListAccessRules(const nlohmann::json& j);
Result<std::vector<LookupAccessRule>> DecodeLookupAccessRules(const nlohmann::json& j);

nlohmann::json ToJSON(const RegisterHandlerRequest& r);
nlohmann::json ToJSON(const CreateTargetGroupRequest& r);
nlohmann::json ToJSON(const CreateTargetGroupLink& r);

// The records as `--output json` prints them: the API's field names.
nlohmann::ordered_json ToJSON(const TGHandler& h);
nlohmann::ordered_json ToJSON(const TargetGroup& g);
nlohmann::ordered_json ToJSON(const TargetRoute& r);
nlohmann::ordered_json ToJSON(const AccessRule& r);
nlohmann::ordered_json ToJSON(const LookupAccessRule& r);

}  // namespace vx::oss::client
