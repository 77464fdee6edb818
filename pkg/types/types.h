// Records of the Velmora Cloud REST API, with the JSON keys of the API
// description. Required properties are plain fields (always written),
// optional ones std::optional (left out when absent). Timestamps are kept as
// the RFC 3339 texts the service sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/json/record.h"

namespace vx::types {

// The records use the field-table codec of lib/json.
using json::Decode;
using json::Encode;
using json::Field;
using json::FromJSON;
using json::Json;
using json::List;
using json::ToJSON;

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

// Field tables: each record's JSON keys in the order they are written.

constexpr auto FieldsOf(const Organization*) {
  return std::tuple{Field("id", &Organization::id), Field("name", &Organization::name),
                    Field("slug", &Organization::slug)};
}
constexpr auto FieldsOf(const ListOrganizationsResponse*) {
  return std::tuple{Field("organizations", &ListOrganizationsResponse::organizations)};
}
constexpr auto FieldsOf(const ErrorResponse*) { return std::tuple{Field("error", &ErrorResponse::error)}; }
constexpr auto FieldsOf(const User*) {
  return std::tuple{Field("id", &User::id), Field("email", &User::email), Field("firstName", &User::firstName),
                    Field("lastName", &User::lastName), Field("picture", &User::picture)};
}
constexpr auto FieldsOf(const CreateServiceAccountRequest*) {
  return std::tuple{Field("name", &CreateServiceAccountRequest::name)};
}
constexpr auto FieldsOf(const CreateServiceAccountResponse*) {
  return std::tuple{Field("id", &CreateServiceAccountResponse::id), Field("name", &CreateServiceAccountResponse::name),
                    Field("token", &CreateServiceAccountResponse::token)};
}
constexpr auto FieldsOf(const Worker*) {
  return std::tuple{Field("id", &Worker::id), Field("name", &Worker::name), Field("hostname", &Worker::hostname),
                    Field("postgresDatabases", &Worker::postgresDatabases),
                    Field("kubernetesClusters", &Worker::kubernetesClusters)};
}
constexpr auto FieldsOf(const ListWorkersResponse*) {
  return std::tuple{Field("workers", &ListWorkersResponse::workers)};
}
constexpr auto FieldsOf(const WorkerToken*) {
  return std::tuple{Field("id", &WorkerToken::id), Field("name", &WorkerToken::name)};
}
constexpr auto FieldsOf(const ListWorkerTokensResponse*) {
  return std::tuple{Field("workerTokens", &ListWorkerTokensResponse::workerTokens)};
}
constexpr auto FieldsOf(const CreateWorkerTokenRequest*) {
  return std::tuple{Field("name", &CreateWorkerTokenRequest::name)};
}
constexpr auto FieldsOf(const WorkerTokenWithSecret*) {
  return std::tuple{Field("id", &WorkerTokenWithSecret::id), Field("name", &WorkerTokenWithSecret::name),
                    Field("token", &WorkerTokenWithSecret::token)};
}
constexpr auto FieldsOf(const SignCertificateRequest*) {
  return std::tuple{Field("csr", &SignCertificateRequest::csr)};
}
constexpr auto FieldsOf(const SignCertificateResponse*) {
  return std::tuple{Field("cert", &SignCertificateResponse::cert)};
}
constexpr auto FieldsOf(const GetCertificationAuthorityResponse*) {
  return std::tuple{Field("certificateAuthority", &GetCertificationAuthorityResponse::certificateAuthority)};
}
constexpr auto FieldsOf(const KubernetesCluster*) {
  return std::tuple{Field("id", &KubernetesCluster::id), Field("slug", &KubernetesCluster::slug),
                    Field("namespaces", &KubernetesCluster::namespaces), Field("status", &KubernetesCluster::status)};
}
constexpr auto FieldsOf(const ListKubernetesClustersResponse*) {
  return std::tuple{Field("clusters", &ListKubernetesClustersResponse::clusters)};
}
constexpr auto FieldsOf(const ResourceDbPostgres*) {
  return std::tuple{Field("id", &ResourceDbPostgres::id), Field("slug", &ResourceDbPostgres::slug),
                    Field("status", &ResourceDbPostgres::status)};
}
constexpr auto FieldsOf(const ListDbPostgresResponse*) {
  return std::tuple{Field("databases", &ListDbPostgresResponse::databases)};
}
constexpr auto FieldsOf(const AWSPrincipal*) { return std::tuple{Field("accountId", &AWSPrincipal::accountId)}; }
constexpr auto FieldsOf(const AWSIDCOrganization*) {
  return std::tuple{Field("id", &AWSIDCOrganization::id), Field("name", &AWSIDCOrganization::name)};
}
constexpr auto FieldsOf(const RegisterAwsidcOrganizationRequest*) {
  return std::tuple{Field("identityStoreId", &RegisterAwsidcOrganizationRequest::identityStoreId),
                    Field("instanceArn", &RegisterAwsidcOrganizationRequest::instanceArn),
                    Field("instanceRegion", &RegisterAwsidcOrganizationRequest::instanceRegion),
                    Field("organizationName", &RegisterAwsidcOrganizationRequest::organizationName),
                    Field("roleArn", &RegisterAwsidcOrganizationRequest::roleArn)};
}
constexpr auto FieldsOf(const AWSIDCOrgGraphRequestAccessRequestEntitlement*) {
  return std::tuple{Field("durationSeconds", &AWSIDCOrgGraphRequestAccessRequestEntitlement::durationSeconds),
                    Field("id", &AWSIDCOrgGraphRequestAccessRequestEntitlement::id),
                    Field("requestId", &AWSIDCOrgGraphRequestAccessRequestEntitlement::requestId),
                    Field("status", &AWSIDCOrgGraphRequestAccessRequestEntitlement::status),
                    Field("startedAt", &AWSIDCOrgGraphRequestAccessRequestEntitlement::startedAt)};
}
constexpr auto FieldsOf(const AWSIDCOrgGraphRequestPermissionSet*) {
  return std::tuple{Field("arn", &AWSIDCOrgGraphRequestPermissionSet::arn),
                    Field("description", &AWSIDCOrgGraphRequestPermissionSet::description),
                    Field("name", &AWSIDCOrgGraphRequestPermissionSet::name),
                    Field("path", &AWSIDCOrgGraphRequestPermissionSet::path),
                    Field("isPersistent", &AWSIDCOrgGraphRequestPermissionSet::isPersistent),
                    Field("request", &AWSIDCOrgGraphRequestPermissionSet::request)};
}
constexpr auto FieldsOf(const AWSIDCOrgGraphRequestAccount*) {
  return std::tuple{Field("arn", &AWSIDCOrgGraphRequestAccount::arn), Field("id", &AWSIDCOrgGraphRequestAccount::id),
                    Field("name", &AWSIDCOrgGraphRequestAccount::name),
                    Field("permissionSets", &AWSIDCOrgGraphRequestAccount::permissionSets)};
}
constexpr auto FieldsOf(const AWSIDCOrgGraphRequestOrganizationalUnit*) {
  return std::tuple{
      Field("accounts", &AWSIDCOrgGraphRequestOrganizationalUnit::accounts),
      Field("arn", &AWSIDCOrgGraphRequestOrganizationalUnit::arn),
      Field("childOrganizationalUnits", &AWSIDCOrgGraphRequestOrganizationalUnit::childOrganizationalUnits),
      Field("id", &AWSIDCOrgGraphRequestOrganizationalUnit::id),
      Field("name", &AWSIDCOrgGraphRequestOrganizationalUnit::name)};
}
constexpr auto FieldsOf(const AWSIDCOrgGraphRequestOrganization*) {
  return std::tuple{Field("id", &AWSIDCOrgGraphRequestOrganization::id),
                    Field("name", &AWSIDCOrgGraphRequestOrganization::name),
                    Field("rootOU", &AWSIDCOrgGraphRequestOrganization::rootOU),
                    Field("ssoRegion", &AWSIDCOrgGraphRequestOrganization::ssoRegion),
                    Field("ssoStartURL", &AWSIDCOrgGraphRequestOrganization::ssoStartURL)};
}
constexpr auto FieldsOf(const ListAwsIdcOrgGraphsRequestResponse*) {
  return std::tuple{Field("organizations", &ListAwsIdcOrgGraphsRequestResponse::organizations)};
}
constexpr auto FieldsOf(const AWSIDCCreateAccessRequestEntitlement*) {
  return std::tuple{Field("accountId", &AWSIDCCreateAccessRequestEntitlement::accountId),
                    Field("permissionSetName", &AWSIDCCreateAccessRequestEntitlement::permissionSetName),
                    Field("duration", &AWSIDCCreateAccessRequestEntitlement::duration)};
}
constexpr auto FieldsOf(const AWSIDCRequestRequirements*) {
  return std::tuple{Field("reason", &AWSIDCRequestRequirements::reason)};
}
constexpr auto FieldsOf(const AWSIDCEntitlementPair*) {
  return std::tuple{Field("accountId", &AWSIDCEntitlementPair::accountId),
                    Field("permissionSetName", &AWSIDCEntitlementPair::permissionSetName)};
}
constexpr auto FieldsOf(const AWSIDCPreflightResponseEntitlementGroup*) {
  return std::tuple{Field("approvalMode", &AWSIDCPreflightResponseEntitlementGroup::approvalMode),
                    Field("defaultDuration", &AWSIDCPreflightResponseEntitlementGroup::defaultDuration),
                    Field("maxDuration", &AWSIDCPreflightResponseEntitlementGroup::maxDuration),
                    Field("entitlements", &AWSIDCPreflightResponseEntitlementGroup::entitlements),
                    Field("policyId", &AWSIDCPreflightResponseEntitlementGroup::policyId),
                    Field("requirements", &AWSIDCPreflightResponseEntitlementGroup::requirements)};
}
constexpr auto FieldsOf(const CreateAwsidcPreflightRequest*) {
  return std::tuple{Field("entitlements", &CreateAwsidcPreflightRequest::entitlements)};
}
constexpr auto FieldsOf(const CreateAwsidcPreflightResponse*) {
  return std::tuple{Field("entitlementGroups", &CreateAwsidcPreflightResponse::entitlementGroups)};
}
constexpr auto FieldsOf(const CreateAwsidcRequestRequest*) {
  return std::tuple{Field("entitlements", &CreateAwsidcRequestRequest::entitlements),
                    Field("requirements", &CreateAwsidcRequestRequest::requirements)};
}
constexpr auto FieldsOf(const AWSIDCAccount*) {
  return std::tuple{Field("arn", &AWSIDCAccount::arn), Field("id", &AWSIDCAccount::id),
                    Field("name", &AWSIDCAccount::name)};
}
constexpr auto FieldsOf(const AWSIDCPermissionSet*) {
  return std::tuple{Field("arn", &AWSIDCPermissionSet::arn), Field("name", &AWSIDCPermissionSet::name),
                    Field("description", &AWSIDCPermissionSet::description)};
}
constexpr auto FieldsOf(const AWSIDCReviewDecision*) {
  return std::tuple{Field("decision", &AWSIDCReviewDecision::decision),
                    Field("comment", &AWSIDCReviewDecision::comment)};
}
constexpr auto FieldsOf(const AWSIDCAccessRequestEntitlement*) {
  return std::tuple{Field("account", &AWSIDCAccessRequestEntitlement::account),
                    Field("allowedActions", &AWSIDCAccessRequestEntitlement::allowedActions),
                    Field("durationSeconds", &AWSIDCAccessRequestEntitlement::durationSeconds),
                    Field("id", &AWSIDCAccessRequestEntitlement::id),
                    Field("permissionSet", &AWSIDCAccessRequestEntitlement::permissionSet),
                    Field("policyId", &AWSIDCAccessRequestEntitlement::policyId),
                    Field("requestId", &AWSIDCAccessRequestEntitlement::requestId),
                    Field("requestor", &AWSIDCAccessRequestEntitlement::requestor),
                    Field("status", &AWSIDCAccessRequestEntitlement::status),
                    Field("cancelledAt", &AWSIDCAccessRequestEntitlement::cancelledAt),
                    Field("endedAt", &AWSIDCAccessRequestEntitlement::endedAt),
                    Field("failedAt", &AWSIDCAccessRequestEntitlement::failedAt),
                    Field("reviewDecision", &AWSIDCAccessRequestEntitlement::reviewDecision),
                    Field("reviewedAt", &AWSIDCAccessRequestEntitlement::reviewedAt),
                    Field("reviewer", &AWSIDCAccessRequestEntitlement::reviewer),
                    Field("revokedAt", &AWSIDCAccessRequestEntitlement::revokedAt),
                    Field("startedAt", &AWSIDCAccessRequestEntitlement::startedAt)};
}
constexpr auto FieldsOf(const AWSIDCAccessRequest*) {
  return std::tuple{Field("id", &AWSIDCAccessRequest::id), Field("reason", &AWSIDCAccessRequest::reason),
                    Field("requestEntitlements", &AWSIDCAccessRequest::requestEntitlements),
                    Field("requestedAt", &AWSIDCAccessRequest::requestedAt),
                    Field("requestor", &AWSIDCAccessRequest::requestor)};
}

}  // namespace vx::types
