// JSON conversions of the API records (keys as in the API description).
#include "pkg/types/types.h"

namespace vx::types {

void to_json(Json& j, const Organization& v) {
  Req(j, "id", v.id);
  Req(j, "name", v.name);
  Req(j, "slug", v.slug);
}
void from_json(const Json& j, Organization& v) {
  Get(j, "id", v.id);
  Get(j, "name", v.name);
  Get(j, "slug", v.slug);
}

void to_json(Json& j, const ListOrganizationsResponse& v) {
  Req(j, "organizations", v.organizations);
}
void from_json(const Json& j, ListOrganizationsResponse& v) {
  Get(j, "organizations", v.organizations);
}

void to_json(Json& j, const ErrorResponse& v) {
  Req(j, "error", v.error);
}
void from_json(const Json& j, ErrorResponse& v) {
  Get(j, "error", v.error);
}

void to_json(Json& j, const User& v) {
  Req(j, "id", v.id);
  Req(j, "email", v.email);
  Opt(j, "firstName", v.firstName);
  Opt(j, "lastName", v.lastName);
  Opt(j, "picture", v.picture);
}
void from_json(const Json& j, User& v) {
  Get(j, "id", v.id);
  Get(j, "email", v.email);
  Get(j, "firstName", v.firstName);
  Get(j, "lastName", v.lastName);
  Get(j, "picture", v.picture);
}

void to_json(Json& j, const CreateServiceAccountRequest& v) {
  Req(j, "name", v.name);
}
void from_json(const Json& j, CreateServiceAccountRequest& v) {
  Get(j, "name", v.name);
}

void to_json(Json& j, const CreateServiceAccountResponse& v) {
  Req(j, "id", v.id);
  Req(j, "name", v.name);
  Req(j, "token", v.token);
}
void from_json(const Json& j, CreateServiceAccountResponse& v) {
  Get(j, "id", v.id);
  Get(j, "name", v.name);
  Get(j, "token", v.token);
}

void to_json(Json& j, const Worker& v) {
  Req(j, "id", v.id);
  Req(j, "name", v.name);
  Req(j, "hostname", v.hostname);
  Req(j, "postgresDatabases", v.postgresDatabases);
  Req(j, "kubernetesClusters", v.kubernetesClusters);
}
void from_json(const Json& j, Worker& v) {
  Get(j, "id", v.id);
  Get(j, "name", v.name);
  Get(j, "hostname", v.hostname);
  Get(j, "postgresDatabases", v.postgresDatabases);
  Get(j, "kubernetesClusters", v.kubernetesClusters);
}

void to_json(Json& j, const ListWorkersResponse& v) {
  Req(j, "workers", v.workers);
}
void from_json(const Json& j, ListWorkersResponse& v) {
  Get(j, "workers", v.workers);
}

void to_json(Json& j, const WorkerToken& v) {
  Req(j, "id", v.id);
  Req(j, "name", v.name);
}
void from_json(const Json& j, WorkerToken& v) {
  Get(j, "id", v.id);
  Get(j, "name", v.name);
}

void to_json(Json& j, const ListWorkerTokensResponse& v) {
  Req(j, "workerTokens", v.workerTokens);
}
void from_json(const Json& j, ListWorkerTokensResponse& v) {
  Get(j, "workerTokens", v.workerTokens);
}

void to_json(Json& j, const CreateWorkerTokenRequest& v) {
  Req(j, "name", v.name);
}
void from_json(const Json& j, CreateWorkerTokenRequest& v) {
  Get(j, "name", v.name);
}

void to_json(Json& j, const WorkerTokenWithSecret& v) {
  Req(j, "id", v.id);
  Req(j, "name", v.name);
  Req(j, "token", v.token);
}
void from_json(const Json& j, WorkerTokenWithSecret& v) {
  Get(j, "id", v.id);
  Get(j, "name", v.name);
  Get(j, "token", v.token);
}

void to_json(Json& j, const SignCertificateRequest& v) {
  Req(j, "csr", v.csr);
}
void from_json(const Json& j, SignCertificateRequest& v) {
  Get(j, "csr", v.csr);
}

void to_json(Json& j, const SignCertificateResponse& v) {
  Req(j, "cert", v.cert);
}
void from_json(const Json& j, SignCertificateResponse& v) {
  Get(j, "cert", v.cert);
}

void to_json(Json& j, const GetCertificationAuthorityResponse& v) {
  Req(j, "certificateAuthority", v.certificateAuthority);
}
void from_json(const Json& j, GetCertificationAuthorityResponse& v) {
  Get(j, "certificateAuthority", v.certificateAuthority);
}

void to_json(Json& j, const KubernetesCluster& v) {
  Req(j, "id", v.id);
  Req(j, "slug", v.slug);
  Req(j, "namespaces", v.namespaces);
  Req(j, "status", v.status);
}
void from_json(const Json& j, KubernetesCluster& v) {
  Get(j, "id", v.id);
  Get(j, "slug", v.slug);
  Get(j, "namespaces", v.namespaces);
  Get(j, "status", v.status);
}

void to_json(Json& j, const ListKubernetesClustersResponse& v) {
  Req(j, "clusters", v.clusters);
}
void from_json(const Json& j, ListKubernetesClustersResponse& v) {
  Get(j, "clusters", v.clusters);
}

void to_json(Json& j, const ResourceDbPostgres& v) {
  Req(j, "id", v.id);
  Req(j, "slug", v.slug);
  Req(j, "status", v.status);
}
void from_json(const Json& j, ResourceDbPostgres& v) {
  Get(j, "id", v.id);
  Get(j, "slug", v.slug);
  Get(j, "status", v.status);
}

void to_json(Json& j, const ListDbPostgresResponse& v) {
  Req(j, "databases", v.databases);
}
void from_json(const Json& j, ListDbPostgresResponse& v) {
  Get(j, "databases", v.databases);
}

void to_json(Json& j, const AWSPrincipal& v) {
  Req(j, "accountId", v.accountId);
}
void from_json(const Json& j, AWSPrincipal& v) {
  Get(j, "accountId", v.accountId);
}

void to_json(Json& j, const AWSIDCOrganization& v) {
  Req(j, "id", v.id);
  Req(j, "name", v.name);
}
void from_json(const Json& j, AWSIDCOrganization& v) {
  Get(j, "id", v.id);
  Get(j, "name", v.name);
}

void to_json(Json& j, const RegisterAwsidcOrganizationRequest& v) {
  Req(j, "identityStoreId", v.identityStoreId);
  Req(j, "instanceArn", v.instanceArn);
  Req(j, "instanceRegion", v.instanceRegion);
  Req(j, "organizationName", v.organizationName);
  Req(j, "roleArn", v.roleArn);
}
void from_json(const Json& j, RegisterAwsidcOrganizationRequest& v) {
  Get(j, "identityStoreId", v.identityStoreId);
  Get(j, "instanceArn", v.instanceArn);
  Get(j, "instanceRegion", v.instanceRegion);
  Get(j, "organizationName", v.organizationName);
  Get(j, "roleArn", v.roleArn);
}

void to_json(Json& j, const AWSIDCOrgGraphRequestAccessRequestEntitlement& v) {
  Req(j, "durationSeconds", v.durationSeconds);
  Req(j, "id", v.id);
  Req(j, "requestId", v.requestId);
  Req(j, "status", v.status);
  Opt(j, "startedAt", v.startedAt);
}
void from_json(const Json& j, AWSIDCOrgGraphRequestAccessRequestEntitlement& v) {
  Get(j, "durationSeconds", v.durationSeconds);
  Get(j, "id", v.id);
  Get(j, "requestId", v.requestId);
  Get(j, "status", v.status);
  Get(j, "startedAt", v.startedAt);
}

void to_json(Json& j, const AWSIDCOrgGraphRequestPermissionSet& v) {
  Req(j, "arn", v.arn);
  Req(j, "description", v.description);
  Req(j, "name", v.name);
  Req(j, "path", v.path);
  Opt(j, "isPersistent", v.isPersistent);
  Opt(j, "request", v.request);
}
void from_json(const Json& j, AWSIDCOrgGraphRequestPermissionSet& v) {
  Get(j, "arn", v.arn);
  Get(j, "description", v.description);
  Get(j, "name", v.name);
  Get(j, "path", v.path);
  Get(j, "isPersistent", v.isPersistent);
  Get(j, "request", v.request);
}

void to_json(Json& j, const AWSIDCOrgGraphRequestAccount& v) {
  Req(j, "arn", v.arn);
  Req(j, "id", v.id);
  Req(j, "name", v.name);
  Req(j, "permissionSets", v.permissionSets);
}
void from_json(const Json& j, AWSIDCOrgGraphRequestAccount& v) {
  Get(j, "arn", v.arn);
  Get(j, "id", v.id);
  Get(j, "name", v.name);
  Get(j, "permissionSets", v.permissionSets);
}

void to_json(Json& j, const AWSIDCOrgGraphRequestOrganizationalUnit& v) {
  Req(j, "accounts", v.accounts);
  Req(j, "arn", v.arn);
  Req(j, "childOrganizationalUnits", v.childOrganizationalUnits);
  Req(j, "id", v.id);
  Req(j, "name", v.name);
}
void from_json(const Json& j, AWSIDCOrgGraphRequestOrganizationalUnit& v) {
  Get(j, "accounts", v.accounts);
  Get(j, "arn", v.arn);
  Get(j, "childOrganizationalUnits", v.childOrganizationalUnits);
  Get(j, "id", v.id);
  Get(j, "name", v.name);
}

void to_json(Json& j, const AWSIDCOrgGraphRequestOrganization& v) {
  Req(j, "id", v.id);
  Req(j, "name", v.name);
  Req(j, "rootOU", v.rootOU);
  Req(j, "ssoRegion", v.ssoRegion);
  Req(j, "ssoStartURL", v.ssoStartURL);
}
void from_json(const Json& j, AWSIDCOrgGraphRequestOrganization& v) {
  Get(j, "id", v.id);
  Get(j, "name", v.name);
  Get(j, "rootOU", v.rootOU);
  Get(j, "ssoRegion", v.ssoRegion);
  Get(j, "ssoStartURL", v.ssoStartURL);
}

void to_json(Json& j, const ListAwsIdcOrgGraphsRequestResponse& v) {
  Req(j, "organizations", v.organizations);
}
void from_json(const Json& j, ListAwsIdcOrgGraphsRequestResponse& v) {
  Get(j, "organizations", v.organizations);
}

void to_json(Json& j, const AWSIDCCreateAccessRequestEntitlement& v) {
  Req(j, "accountId", v.accountId);
  Req(j, "permissionSetName", v.permissionSetName);
  Opt(j, "duration", v.duration);
}
void from_json(const Json& j, AWSIDCCreateAccessRequestEntitlement& v) {
  Get(j, "accountId", v.accountId);
  Get(j, "permissionSetName", v.permissionSetName);
  Get(j, "duration", v.duration);
}

void to_json(Json& j, const AWSIDCRequestRequirements& v) {
  Opt(j, "reason", v.reason);
}
void from_json(const Json& j, AWSIDCRequestRequirements& v) {
  Get(j, "reason", v.reason);
}

void to_json(Json& j, const AWSIDCEntitlementPair& v) {
  Req(j, "accountId", v.accountId);
  Req(j, "permissionSetName", v.permissionSetName);
}
void from_json(const Json& j, AWSIDCEntitlementPair& v) {
  Get(j, "accountId", v.accountId);
  Get(j, "permissionSetName", v.permissionSetName);
}

void to_json(Json& j, const AWSIDCPreflightResponseEntitlementGroup& v) {
  Req(j, "approvalMode", v.approvalMode);
  Req(j, "defaultDuration", v.defaultDuration);
  Req(j, "maxDuration", v.maxDuration);
  Req(j, "entitlements", v.entitlements);
  Req(j, "policyId", v.policyId);
  Req(j, "requirements", v.requirements);
}
void from_json(const Json& j, AWSIDCPreflightResponseEntitlementGroup& v) {
  Get(j, "approvalMode", v.approvalMode);
  Get(j, "defaultDuration", v.defaultDuration);
  Get(j, "maxDuration", v.maxDuration);
  Get(j, "entitlements", v.entitlements);
  Get(j, "policyId", v.policyId);
  Get(j, "requirements", v.requirements);
}

void to_json(Json& j, const CreateAwsidcPreflightRequest& v) {
  Req(j, "entitlements", v.entitlements);
}
void from_json(const Json& j, CreateAwsidcPreflightRequest& v) {
  Get(j, "entitlements", v.entitlements);
}

void to_json(Json& j, const CreateAwsidcPreflightResponse& v) {
  Req(j, "entitlementGroups", v.entitlementGroups);
}
void from_json(const Json& j, CreateAwsidcPreflightResponse& v) {
  Get(j, "entitlementGroups", v.entitlementGroups);
}

void to_json(Json& j, const CreateAwsidcRequestRequest& v) {
  Req(j, "entitlements", v.entitlements);
  Opt(j, "requirements", v.requirements);
}
void from_json(const Json& j, CreateAwsidcRequestRequest& v) {
  Get(j, "entitlements", v.entitlements);
  Get(j, "requirements", v.requirements);
}

void to_json(Json& j, const AWSIDCAccount& v) {
  Req(j, "arn", v.arn);
  Req(j, "id", v.id);
  Req(j, "name", v.name);
}
void from_json(const Json& j, AWSIDCAccount& v) {
  Get(j, "arn", v.arn);
  Get(j, "id", v.id);
  Get(j, "name", v.name);
}

void to_json(Json& j, const AWSIDCPermissionSet& v) {
  Req(j, "arn", v.arn);
  Req(j, "name", v.name);
  Opt(j, "description", v.description);
}
void from_json(const Json& j, AWSIDCPermissionSet& v) {
  Get(j, "arn", v.arn);
  Get(j, "name", v.name);
  Get(j, "description", v.description);
}

void to_json(Json& j, const AWSIDCReviewDecision& v) {
  Req(j, "decision", v.decision);
  Opt(j, "comment", v.comment);
}
void from_json(const Json& j, AWSIDCReviewDecision& v) {
  Get(j, "decision", v.decision);
  Get(j, "comment", v.comment);
}

void to_json(Json& j, const AWSIDCAccessRequestEntitlement& v) {
  Req(j, "account", v.account);
  Req(j, "allowedActions", v.allowedActions);
  Req(j, "durationSeconds", v.durationSeconds);
  Req(j, "id", v.id);
  Req(j, "permissionSet", v.permissionSet);
  Req(j, "policyId", v.policyId);
  Req(j, "requestId", v.requestId);
  Req(j, "requestor", v.requestor);
  Req(j, "status", v.status);
  Opt(j, "cancelledAt", v.cancelledAt);
  Opt(j, "endedAt", v.endedAt);
  Opt(j, "failedAt", v.failedAt);
  Opt(j, "reviewDecision", v.reviewDecision);
  Opt(j, "reviewedAt", v.reviewedAt);
  Opt(j, "reviewer", v.reviewer);
  Opt(j, "revokedAt", v.revokedAt);
  Opt(j, "startedAt", v.startedAt);
}
void from_json(const Json& j, AWSIDCAccessRequestEntitlement& v) {
  Get(j, "account", v.account);
  Get(j, "allowedActions", v.allowedActions);
  Get(j, "durationSeconds", v.durationSeconds);
  Get(j, "id", v.id);
  Get(j, "permissionSet", v.permissionSet);
  Get(j, "policyId", v.policyId);
  Get(j, "requestId", v.requestId);
  Get(j, "requestor", v.requestor);
  Get(j, "status", v.status);
  Get(j, "cancelledAt", v.cancelledAt);
  Get(j, "endedAt", v.endedAt);
  Get(j, "failedAt", v.failedAt);
  Get(j, "reviewDecision", v.reviewDecision);
  Get(j, "reviewedAt", v.reviewedAt);
  Get(j, "reviewer", v.reviewer);
  Get(j, "revokedAt", v.revokedAt);
  Get(j, "startedAt", v.startedAt);
}

void to_json(Json& j, const AWSIDCAccessRequest& v) {
  Req(j, "id", v.id);
  Req(j, "reason", v.reason);
  Req(j, "requestEntitlements", v.requestEntitlements);
  Req(j, "requestedAt", v.requestedAt);
  Req(j, "requestor", v.requestor);
}
void from_json(const Json& j, AWSIDCAccessRequest& v) {
  Get(j, "id", v.id);
  Get(j, "reason", v.reason);
  Get(j, "requestEntitlements", v.requestEntitlements);
  Get(j, "requestedAt", v.requestedAt);
  Get(j, "requestor", v.requestor);
}

}  // namespace vx::types
