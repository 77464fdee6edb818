// The REST operations of the Velmora Cloud API. For each operation X:
// NewXRequest builds the request, Client::X sends it, Client::XWithResponse
// sends it and parses the answer with ParseXResponse. A new operation needs
// its response record and four declarations here and four one-line
// definitions in operations.cpp.
#pragma once

#include <optional>
#include <string>

#include "lib/http/client.h"
#include "pkg/client/client_base.h"
#include "pkg/types/types.h"

namespace vx::client {

struct ListOrganizationsResponse : ResponseBase {
  std::optional<types::ListOrganizationsResponse> JSON200;
};
struct GetOrganizationResponse : ResponseBase {
  std::optional<types::Organization> JSON200;
};
struct DescribeAwsPrincipalResponse : ResponseBase {
  std::optional<types::AWSPrincipal> JSON200;
};
struct AdminListAwsIdcOrgsResponse : ResponseBase {
  std::optional<types::List<types::AWSIDCOrganization>> JSON200;
};
struct RegisterAwsidcOrganizationResponse : ResponseBase {
  std::optional<types::AWSIDCOrganization> JSON200;
  std::optional<types::ErrorResponse> JSON400;
  std::optional<types::ErrorResponse> JSON401;
  std::optional<types::ErrorResponse> JSON500;
};
struct ListAwsIdcOrgGraphsRequestResponse : ResponseBase {
  std::optional<types::ListAwsIdcOrgGraphsRequestResponse> JSON200;
};
struct CreateAwsidcPreflightResponse : ResponseBase {
  std::optional<types::CreateAwsidcPreflightResponse> JSON200;
  std::optional<types::ErrorResponse> JSON400;
  std::optional<types::ErrorResponse> JSON500;
};
struct CreateAwsidcRequestResponse : ResponseBase {
  std::optional<types::AWSIDCAccessRequest> JSON200;
  std::optional<types::ErrorResponse> JSON400;
  std::optional<types::ErrorResponse> JSON500;
};
struct GetAwsIdcRequestResponse : ResponseBase {
  std::optional<types::AWSIDCAccessRequest> JSON200;
  std::optional<types::ErrorResponse> JSON404;
  std::optional<types::ErrorResponse> JSON500;
};
struct SignCertificateResponse : ResponseBase {
  std::optional<types::SignCertificateResponse> JSON200;
};
struct GetCertificationAuthorityResponse : ResponseBase {
  std::optional<types::GetCertificationAuthorityResponse> JSON200;
};
struct ListKubernetesClustersResponse : ResponseBase {
  std::optional<types::ListKubernetesClustersResponse> JSON200;
};
struct ListDbPostgresResponse : ResponseBase {
  std::optional<types::ListDbPostgresResponse> JSON200;
};
struct CreateServiceAccountResponse : ResponseBase {
  std::optional<types::CreateServiceAccountResponse> JSON201;
};
struct ListWorkersResponse : ResponseBase {
  std::optional<types::ListWorkersResponse> JSON200;
};
struct ListWorkerTokensResponse : ResponseBase {
  std::optional<types::ListWorkerTokensResponse> JSON200;
};
struct CreateWorkerTokenResponse : ResponseBase {
  std::optional<types::WorkerTokenWithSecret> JSON201;
};
struct RegenerateWorkerTokenResponse : ResponseBase {
  std::optional<types::WorkerTokenWithSecret> JSON200;
};

Result<http::Request> NewListOrganizationsRequest(const std::string& server);
Result<ListOrganizationsResponse> ParseListOrganizationsResponse(http::Response resp);
Result<http::Request> NewGetOrganizationRequest(const std::string& server, const std::string& orgSlug);
Result<GetOrganizationResponse> ParseGetOrganizationResponse(http::Response resp);
Result<http::Request> NewDescribeAwsPrincipalRequest(const std::string& server);
Result<DescribeAwsPrincipalResponse> ParseDescribeAwsPrincipalResponse(http::Response resp);
Result<http::Request> NewAdminListAwsIdcOrgsRequest(const std::string& server, const std::string& orgSlug);
Result<AdminListAwsIdcOrgsResponse> ParseAdminListAwsIdcOrgsResponse(http::Response resp);
Result<http::Request> NewRegisterAwsidcOrganizationRequest(const std::string& server, const std::string& orgSlug,
                                                           const types::RegisterAwsidcOrganizationRequest& body);
Result<RegisterAwsidcOrganizationResponse> ParseRegisterAwsidcOrganizationResponse(http::Response resp);
Result<http::Request> NewListAwsIdcOrgGraphsRequestRequest(const std::string& server, const std::string& orgSlug);
Result<ListAwsIdcOrgGraphsRequestResponse> ParseListAwsIdcOrgGraphsRequestResponse(http::Response resp);
Result<http::Request> NewCreateAwsidcPreflightRequest(const std::string& server, const std::string& orgSlug,
                                                      const types::CreateAwsidcPreflightRequest& body);
Result<CreateAwsidcPreflightResponse> ParseCreateAwsidcPreflightResponse(http::Response resp);
Result<http::Request> NewCreateAwsidcRequestRequest(const std::string& server, const std::string& orgSlug,
                                                    const types::CreateAwsidcRequestRequest& body);
Result<CreateAwsidcRequestResponse> ParseCreateAwsidcRequestResponse(http::Response resp);
Result<http::Request> NewGetAwsIdcRequestRequest(const std::string& server, const std::string& orgSlug,
                                                 const std::string& requestId);
Result<GetAwsIdcRequestResponse> ParseGetAwsIdcRequestResponse(http::Response resp);
Result<http::Request> NewSignCertificateRequest(const std::string& server, const std::string& orgSlug,
                                                const types::SignCertificateRequest& body);
Result<SignCertificateResponse> ParseSignCertificateResponse(http::Response resp);
Result<http::Request> NewGetCertificationAuthorityRequest(const std::string& server, const std::string& orgSlug);
Result<GetCertificationAuthorityResponse> ParseGetCertificationAuthorityResponse(http::Response resp);
Result<http::Request> NewListKubernetesClustersRequest(const std::string& server, const std::string& orgSlug,
                                                       const types::ListKubernetesClustersParams& params);
Result<ListKubernetesClustersResponse> ParseListKubernetesClustersResponse(http::Response resp);
Result<http::Request> NewListDbPostgresRequest(const std::string& server, const std::string& orgSlug,
                                               const types::ListDbPostgresParams& params);
Result<ListDbPostgresResponse> ParseListDbPostgresResponse(http::Response resp);
Result<http::Request> NewCreateServiceAccountRequest(const std::string& server, const std::string& orgSlug,
                                                     const types::CreateServiceAccountRequest& body);
Result<CreateServiceAccountResponse> ParseCreateServiceAccountResponse(http::Response resp);
Result<http::Request> NewListWorkersRequest(const std::string& server, const std::string& orgSlug);
Result<ListWorkersResponse> ParseListWorkersResponse(http::Response resp);
Result<http::Request> NewListWorkerTokensRequest(const std::string& server, const std::string& orgSlug);
Result<ListWorkerTokensResponse> ParseListWorkerTokensResponse(http::Response resp);
Result<http::Request> NewCreateWorkerTokenRequest(const std::string& server, const std::string& orgSlug,
                                                  const types::CreateWorkerTokenRequest& body);
Result<CreateWorkerTokenResponse> ParseCreateWorkerTokenResponse(http::Response resp);
Result<http::Request> NewRegenerateWorkerTokenRequest(const std::string& server, const std::string& orgSlug,
                                                      const std::string& tokenId);
Result<RegenerateWorkerTokenResponse> ParseRegenerateWorkerTokenResponse(http::Response resp);

// The API client: base URL, sender and request editors.
class Client : public ClientBase {
 public:
  using ClientBase::ClientBase;
  Result<http::Response> ListOrganizations(const Context& ctx, const RequestEditors& editors = {});
  Result<ListOrganizationsResponse> ListOrganizationsWithResponse(const Context& ctx,
                                                                  const RequestEditors& editors = {});
  Result<http::Response> GetOrganization(const Context& ctx, const std::string& orgSlug,
                                         const RequestEditors& editors = {});
  Result<GetOrganizationResponse> GetOrganizationWithResponse(const Context& ctx, const std::string& orgSlug,
                                                              const RequestEditors& editors = {});
  Result<http::Response> DescribeAwsPrincipal(const Context& ctx, const RequestEditors& editors = {});
  Result<DescribeAwsPrincipalResponse> DescribeAwsPrincipalWithResponse(const Context& ctx,
                                                                        const RequestEditors& editors = {});
  Result<http::Response> AdminListAwsIdcOrgs(const Context& ctx, const std::string& orgSlug,
                                             const RequestEditors& editors = {});
  Result<AdminListAwsIdcOrgsResponse> AdminListAwsIdcOrgsWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                      const RequestEditors& editors = {});
  Result<http::Response> RegisterAwsidcOrganization(const Context& ctx, const std::string& orgSlug,
                                                    const types::RegisterAwsidcOrganizationRequest& body,
                                                    const RequestEditors& editors = {});
  Result<RegisterAwsidcOrganizationResponse> RegisterAwsidcOrganizationWithResponse(
      const Context& ctx, const std::string& orgSlug, const types::RegisterAwsidcOrganizationRequest& body,
      const RequestEditors& editors = {});
  Result<http::Response> ListAwsIdcOrgGraphsRequest(const Context& ctx, const std::string& orgSlug,
                                                    const RequestEditors& editors = {});
  Result<ListAwsIdcOrgGraphsRequestResponse> ListAwsIdcOrgGraphsRequestWithResponse(const Context& ctx,
                                                                                    const std::string& orgSlug,
                                                                                    const RequestEditors& editors = {});
  Result<http::Response> CreateAwsidcPreflight(const Context& ctx, const std::string& orgSlug,
                                               const types::CreateAwsidcPreflightRequest& body,
                                               const RequestEditors& editors = {});
  Result<CreateAwsidcPreflightResponse> CreateAwsidcPreflightWithResponse(
      const Context& ctx, const std::string& orgSlug, const types::CreateAwsidcPreflightRequest& body,
      const RequestEditors& editors = {});
  Result<http::Response> CreateAwsidcRequest(const Context& ctx, const std::string& orgSlug,
                                             const types::CreateAwsidcRequestRequest& body,
                                             const RequestEditors& editors = {});
  Result<CreateAwsidcRequestResponse> CreateAwsidcRequestWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                      const types::CreateAwsidcRequestRequest& body,
                                                                      const RequestEditors& editors = {});
  Result<http::Response> GetAwsIdcRequest(const Context& ctx, const std::string& orgSlug, const std::string& requestId,
                                          const RequestEditors& editors = {});
  Result<GetAwsIdcRequestResponse> GetAwsIdcRequestWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                const std::string& requestId,
                                                                const RequestEditors& editors = {});
  Result<http::Response> SignCertificate(const Context& ctx, const std::string& orgSlug,
                                         const types::SignCertificateRequest& body, const RequestEditors& editors = {});
  Result<SignCertificateResponse> SignCertificateWithResponse(const Context& ctx, const std::string& orgSlug,
                                                              const types::SignCertificateRequest& body,
                                                              const RequestEditors& editors = {});
  Result<http::Response> GetCertificationAuthority(const Context& ctx, const std::string& orgSlug,
                                                   const RequestEditors& editors = {});
  Result<GetCertificationAuthorityResponse> GetCertificationAuthorityWithResponse(const Context& ctx,
                                                                                  const std::string& orgSlug,
                                                                                  const RequestEditors& editors = {});
  Result<http::Response> ListKubernetesClusters(const Context& ctx, const std::string& orgSlug,
                                                const types::ListKubernetesClustersParams& params,
                                                const RequestEditors& editors = {});
  Result<ListKubernetesClustersResponse> ListKubernetesClustersWithResponse(
      const Context& ctx, const std::string& orgSlug, const types::ListKubernetesClustersParams& params,
      const RequestEditors& editors = {});
  Result<http::Response> ListDbPostgres(const Context& ctx, const std::string& orgSlug,
                                        const types::ListDbPostgresParams& params, const RequestEditors& editors = {});
  Result<ListDbPostgresResponse> ListDbPostgresWithResponse(const Context& ctx, const std::string& orgSlug,
                                                            const types::ListDbPostgresParams& params,
                                                            const RequestEditors& editors = {});
  Result<http::Response> CreateServiceAccount(const Context& ctx, const std::string& orgSlug,
                                              const types::CreateServiceAccountRequest& body,
                                              const RequestEditors& editors = {});
  Result<CreateServiceAccountResponse> CreateServiceAccountWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                        const types::CreateServiceAccountRequest& body,
                                                                        const RequestEditors& editors = {});
  Result<http::Response> ListWorkers(const Context& ctx, const std::string& orgSlug,
                                     const RequestEditors& editors = {});
  Result<ListWorkersResponse> ListWorkersWithResponse(const Context& ctx, const std::string& orgSlug,
                                                      const RequestEditors& editors = {});
  Result<http::Response> ListWorkerTokens(const Context& ctx, const std::string& orgSlug,
                                          const RequestEditors& editors = {});
  Result<ListWorkerTokensResponse> ListWorkerTokensWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                const RequestEditors& editors = {});
  Result<http::Response> CreateWorkerToken(const Context& ctx, const std::string& orgSlug,
                                           const types::CreateWorkerTokenRequest& body,
                                           const RequestEditors& editors = {});
  Result<CreateWorkerTokenResponse> CreateWorkerTokenWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                  const types::CreateWorkerTokenRequest& body,
                                                                  const RequestEditors& editors = {});
  Result<http::Response> RegenerateWorkerToken(const Context& ctx, const std::string& orgSlug,
                                               const std::string& tokenId, const RequestEditors& editors = {});
  Result<RegenerateWorkerTokenResponse> RegenerateWorkerTokenWithResponse(const Context& ctx,
                                                                          const std::string& orgSlug,
                                                                          const std::string& tokenId,
                                                                          const RequestEditors& editors = {});
};

}  // namespace vx::client
