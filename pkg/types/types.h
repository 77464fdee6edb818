// Records of the Velmora Cloud REST API, with the JSON keys of the API
// description. Required properties are plain fields (always written),
// optional ones std::optional (left out when absent). Timestamps are kept as
// the RFC 3339 texts the service sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/types/json.h"

namespace vx::types {

// --- shared ---
struct Organization {
  std::string id, name, slug;
};
struct ListOrganizationsResponse {
  List<Organization> organizations;
};
struct ErrorResponse {
  std::string error;
};
struct User {
  std::string id;
  std::string email;
  std::optional<std::string> firstName, lastName, picture;
};

// --- service accounts ---
struct CreateServiceAccountRequest {
  std::string name;
};
struct CreateServiceAccountResponse {
  std::string id, name, token;
};

// --- workers and worker tokens ---
struct Worker {
  std::string id, name, hostname;
  List<std::string> postgresDatabases, kubernetesClusters;
};
struct ListWorkersResponse {
  List<Worker> workers;
};
struct WorkerToken {
  std::string id, name;
};
struct ListWorkerTokensResponse {
  List<WorkerToken> workerTokens;
};
struct CreateWorkerTokenRequest {
  std::string name;
};
// Answer of create and regenerate: the only place the secret token appears.
struct WorkerTokenWithSecret {
  std::string id, name, token;
};

// --- certificates ---
struct SignCertificateRequest {
  std::string csr;  // standard base64 of the DER PKCS #10 request
};
struct SignCertificateResponse {
  std::string cert;  // standard base64 of the certificate's PEM text
};
struct GetCertificationAuthorityResponse {
  std::string certificateAuthority;  // standard base64 of the CA's PEM text
};

// --- Kubernetes and Postgres resources ---
inline constexpr const char* kFilterOnline = "ONLINE";
inline constexpr const char* kFilterOffline = "OFFLINE";
inline constexpr const char* kFilterAll = "ALL";
inline constexpr const char* kStatusOnline = "online";
inline constexpr const char* kStatusOffline = "offline";

struct KubernetesCluster {
  std::string id, slug;
  List<std::string> namespaces;
  std::string status;  // "online" or "offline"
};
struct ListKubernetesClustersResponse {
  List<KubernetesCluster> clusters;
};
struct ListKubernetesClustersParams {
  std::string filter;  // required: ONLINE, OFFLINE or ALL
};
struct ResourceDbPostgres {
  std::string id, slug, status;
};
struct ListDbPostgresResponse {
  List<ResourceDbPostgres> databases;
};
struct ListDbPostgresParams {
  std::string filter;  // required
};

// --- AWS principal and Identity Center organizations ---
struct AWSPrincipal {
  std::string accountId;
};
struct AWSIDCOrganization {
  std::string id, name;
};
struct RegisterAwsidcOrganizationRequest {
  std::string identityStoreId, instanceArn, instanceRegion, organizationName, roleArn;
};

// --- access requests ---
struct AWSIDCOrgGraphRequestAccessRequestEntitlement {
  int64_t durationSeconds = 0;
  std::string id, requestId, status;
  std::optional<std::string> startedAt;
};
struct AWSIDCOrgGraphRequestPermissionSet {
  std::string arn, description, name, path;
  std::optional<bool> isPersistent;
  std::optional<AWSIDCOrgGraphRequestAccessRequestEntitlement> request;
};
struct AWSIDCOrgGraphRequestAccount {
  std::string arn, id, name;
  List<AWSIDCOrgGraphRequestPermissionSet> permissionSets;
};
struct AWSIDCOrgGraphRequestOrganizationalUnit {
  List<AWSIDCOrgGraphRequestAccount> accounts;
  std::string arn;
  List<AWSIDCOrgGraphRequestOrganizationalUnit> childOrganizationalUnits;
  std::string id, name;
};
struct AWSIDCOrgGraphRequestOrganization {
  std::string id, name;
  AWSIDCOrgGraphRequestOrganizationalUnit rootOU;
  std::string ssoRegion, ssoStartURL;
};
struct ListAwsIdcOrgGraphsRequestResponse {
  List<AWSIDCOrgGraphRequestOrganization> organizations;
};

// Status values of an access request entitlement.
namespace access_status {
inline constexpr const char* kPendingApproval = "pending_approval";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kRevoked = "revoked";
inline constexpr const char* kComplete = "complete";
inline constexpr const char* kActive = "active";
inline constexpr const char* kProvisioning = "provisioning";
inline constexpr const char* kDeprovisioning = "deprovisioning";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kClosed = "closed";
}  // namespace access_status

struct AWSIDCCreateAccessRequestEntitlement {
  std::string accountId, permissionSetName;
  std::optional<int64_t> duration;
};
struct AWSIDCRequestRequirements {
  std::optional<std::string> reason;
};
struct AWSIDCEntitlementPair {
  std::string accountId, permissionSetName;
};
struct AWSIDCPreflightResponseEntitlementGroup {
  std::string approvalMode;  // "required" or "none"
  int64_t defaultDuration = 0, maxDuration = 0;
  List<AWSIDCEntitlementPair> entitlements;
  std::string policyId;
  List<std::string> requirements;  // "reason"
};
struct CreateAwsidcPreflightRequest {
  List<AWSIDCCreateAccessRequestEntitlement> entitlements;
};
struct CreateAwsidcPreflightResponse {
  List<AWSIDCPreflightResponseEntitlementGroup> entitlementGroups;
};
struct CreateAwsidcRequestRequest {
  List<AWSIDCCreateAccessRequestEntitlement> entitlements;
  std::optional<AWSIDCRequestRequirements> requirements;
};
struct AWSIDCAccount {
  std::string arn, id, name;
};
struct AWSIDCPermissionSet {
  std::string arn, name;
  std::optional<std::string> description;
};
struct AWSIDCReviewDecision {
  std::string decision;
  std::optional<std::string> comment;
};
struct AWSIDCAccessRequestEntitlement {
  AWSIDCAccount account;
  List<std::string> allowedActions;  // cancel, revoke, approve, close
  int64_t durationSeconds = 0;
  std::string id;
  AWSIDCPermissionSet permissionSet;
  std::string policyId, requestId;
  User requestor;
  std::string status;
  std::optional<std::string> cancelledAt, endedAt, failedAt;
  std::optional<AWSIDCReviewDecision> reviewDecision;
  std::optional<std::string> reviewedAt;
  std::optional<User> reviewer;
  std::optional<std::string> revokedAt, startedAt;
};
struct AWSIDCAccessRequest {
  std::string id, reason;
  List<AWSIDCAccessRequestEntitlement> requestEntitlements;
  std::string requestedAt;
  User requestor;
};

// JSON conversions (ADL hooks used by Encode/Decode).
#define VX_TYPES_JSON(T)        \
  void to_json(Json& j, const T& v); \
  void from_json(const Json& j, T& v);
VX_TYPES_JSON(Organization)
VX_TYPES_JSON(ListOrganizationsResponse)
VX_TYPES_JSON(ErrorResponse)
VX_TYPES_JSON(User)
VX_TYPES_JSON(CreateServiceAccountRequest)
VX_TYPES_JSON(CreateServiceAccountResponse)
VX_TYPES_JSON(Worker)
VX_TYPES_JSON(ListWorkersResponse)
VX_TYPES_JSON(WorkerToken)
VX_TYPES_JSON(ListWorkerTokensResponse)
VX_TYPES_JSON(CreateWorkerTokenRequest)
VX_TYPES_JSON(WorkerTokenWithSecret)
VX_TYPES_JSON(SignCertificateRequest)
VX_TYPES_JSON(SignCertificateResponse)
VX_TYPES_JSON(GetCertificationAuthorityResponse)
VX_TYPES_JSON(KubernetesCluster)
VX_TYPES_JSON(ListKubernetesClustersResponse)
VX_TYPES_JSON(ResourceDbPostgres)
VX_TYPES_JSON(ListDbPostgresResponse)
VX_TYPES_JSON(AWSPrincipal)
VX_TYPES_JSON(AWSIDCOrganization)
VX_TYPES_JSON(RegisterAwsidcOrganizationRequest)
VX_TYPES_JSON(AWSIDCOrgGraphRequestAccessRequestEntitlement)
VX_TYPES_JSON(AWSIDCOrgGraphRequestPermissionSet)
VX_TYPES_JSON(AWSIDCOrgGraphRequestAccount)
VX_TYPES_JSON(AWSIDCOrgGraphRequestOrganizationalUnit)
VX_TYPES_JSON(AWSIDCOrgGraphRequestOrganization)
VX_TYPES_JSON(ListAwsIdcOrgGraphsRequestResponse)
VX_TYPES_JSON(AWSIDCCreateAccessRequestEntitlement)
VX_TYPES_JSON(AWSIDCRequestRequirements)
VX_TYPES_JSON(AWSIDCEntitlementPair)
VX_TYPES_JSON(AWSIDCPreflightResponseEntitlementGroup)
VX_TYPES_JSON(CreateAwsidcPreflightRequest)
VX_TYPES_JSON(CreateAwsidcPreflightResponse)
VX_TYPES_JSON(CreateAwsidcRequestRequest)
VX_TYPES_JSON(AWSIDCAccount)
VX_TYPES_JSON(AWSIDCPermissionSet)
VX_TYPES_JSON(AWSIDCReviewDecision)
VX_TYPES_JSON(AWSIDCAccessRequestEntitlement)
VX_TYPES_JSON(AWSIDCAccessRequest)
#undef VX_TYPES_JSON

}  // namespace vx::types
