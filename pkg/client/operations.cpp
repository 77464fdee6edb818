// The REST operations of the Velmora Cloud API. For each operation X:
// NewXRequest builds the request, Client::X sends it, ParseXResponse reads
// the answer into the record of its status, and Client::XWithResponse does
// both. The shared steps are the templates at the top; each operation names
// only its method, path, parameters and answer records.
#include "pkg/client/operations.h"

#include <fmt/format.h>

#include "lib/http/url.h"

namespace vx::client {

namespace {

// One status of an operation and the response field its record goes into.
template <class R, class T>
struct Answer {
  int status;
  std::optional<T> R::*field;
  Result<T> (*decode)(std::string_view) = &types::Decode<T>;
};

// The raw answer always; a JSON answer of a listed status also decoded.
template <class R, class... T>
Result<R> ParseAnswer(http::Response resp, Answer<R, T>... answers) {
  R r;
  r.Body = resp.body;
  r.HTTPResponse = std::move(resp);
  if (!IsJSON(r.HTTPResponse)) return r;
  Status decoded = Ok();
  auto one = [&](const auto& a) {
    if (r.HTTPResponse.status != a.status) return;
    auto v = a.decode(r.Body);
    if (!v) decoded = Fail(v.error());
    else r.*a.field = std::move(*v);
  };
  (one(answers), ...);
  if (!decoded) return Fail(decoded.error());
  return r;
}

template <class R, class T>
Answer<R, T> On(int status, std::optional<T> R::*field) {
  return {status, field};
}

template <class R>
Result<R> ParseSent(Result<http::Response> resp, Result<R> (*parse)(http::Response)) {
  if (!resp) return Fail(resp.error());
  return parse(std::move(*resp));
}

std::optional<std::string> NoBody() { return std::nullopt; }

}  // namespace

// GET /v1/org
Result<http::Request> NewListOrganizationsRequest(const std::string& server) {
  return BuildRequest("GET", server, "/v1/org", {}, NoBody());
}
Result<ListOrganizationsResponse> ParseListOrganizationsResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &ListOrganizationsResponse::JSON200));
}
Result<http::Response> Client::ListOrganizations(const Context& ctx, const RequestEditors& editors) {
  return Send(ctx, NewListOrganizationsRequest(Server()), editors);
}
Result<ListOrganizationsResponse> Client::ListOrganizationsWithResponse(const Context& ctx,
                                                                        const RequestEditors& editors) {
  return ParseSent(ListOrganizations(ctx, editors), &ParseListOrganizationsResponse);
}

// GET /v1/org/{orgSlug}
Result<http::Request> NewGetOrganizationRequest(const std::string& server, const std::string& orgSlug) {
  return BuildRequest("GET", server, fmt::format("/v1/org/{}", http::PathEscape(orgSlug)), {}, NoBody());
}
Result<GetOrganizationResponse> ParseGetOrganizationResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &GetOrganizationResponse::JSON200));
}
Result<http::Response> Client::GetOrganization(const Context& ctx, const std::string& orgSlug,
                                               const RequestEditors& editors) {
  return Send(ctx, NewGetOrganizationRequest(Server(), orgSlug), editors);
}
Result<GetOrganizationResponse> Client::GetOrganizationWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                    const RequestEditors& editors) {
  return ParseSent(GetOrganization(ctx, orgSlug, editors), &ParseGetOrganizationResponse);
}

// GET /v1/aws/principal
Result<http::Request> NewDescribeAwsPrincipalRequest(const std::string& server) {
  return BuildRequest("GET", server, "/v1/aws/principal", {}, NoBody());
}
Result<DescribeAwsPrincipalResponse> ParseDescribeAwsPrincipalResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &DescribeAwsPrincipalResponse::JSON200));
}
Result<http::Response> Client::DescribeAwsPrincipal(const Context& ctx, const RequestEditors& editors) {
  return Send(ctx, NewDescribeAwsPrincipalRequest(Server()), editors);
}
Result<DescribeAwsPrincipalResponse> Client::DescribeAwsPrincipalWithResponse(const Context& ctx,
                                                                              const RequestEditors& editors) {
  return ParseSent(DescribeAwsPrincipal(ctx, editors), &ParseDescribeAwsPrincipalResponse);
}

// GET /v1/org/{orgSlug}/admin/resources/aws-idc/organizations
Result<http::Request> NewAdminListAwsIdcOrgsRequest(const std::string& server, const std::string& orgSlug) {
  return BuildRequest("GET", server,
                      fmt::format("/v1/org/{}/admin/resources/aws-idc/organizations", http::PathEscape(orgSlug)), {},
                      NoBody());
}
Result<AdminListAwsIdcOrgsResponse> ParseAdminListAwsIdcOrgsResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), Answer<AdminListAwsIdcOrgsResponse, types::List<types::AWSIDCOrganization>>{
                                          200, &AdminListAwsIdcOrgsResponse::JSON200, &DecodeAWSIDCOrganizations});
}
Result<http::Response> Client::AdminListAwsIdcOrgs(const Context& ctx, const std::string& orgSlug,
                                                   const RequestEditors& editors) {
  return Send(ctx, NewAdminListAwsIdcOrgsRequest(Server(), orgSlug), editors);
}
Result<AdminListAwsIdcOrgsResponse> Client::AdminListAwsIdcOrgsWithResponse(const Context& ctx,
                                                                            const std::string& orgSlug,
                                                                            const RequestEditors& editors) {
  return ParseSent(AdminListAwsIdcOrgs(ctx, orgSlug, editors), &ParseAdminListAwsIdcOrgsResponse);
}

// POST /v1/org/{orgSlug}/admin/resources/aws-idc/organizations
Result<http::Request> NewRegisterAwsidcOrganizationRequest(const std::string& server, const std::string& orgSlug,
                                                           const types::RegisterAwsidcOrganizationRequest& body) {
  return BuildRequest("POST", server,
                      fmt::format("/v1/org/{}/admin/resources/aws-idc/organizations", http::PathEscape(orgSlug)), {},
                      types::Encode(body));
}
Result<RegisterAwsidcOrganizationResponse> ParseRegisterAwsidcOrganizationResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &RegisterAwsidcOrganizationResponse::JSON200),
                     On(400, &RegisterAwsidcOrganizationResponse::JSON400),
                     On(401, &RegisterAwsidcOrganizationResponse::JSON401),
                     On(500, &RegisterAwsidcOrganizationResponse::JSON500));
}
Result<http::Response> Client::RegisterAwsidcOrganization(const Context& ctx, const std::string& orgSlug,
                                                          const types::RegisterAwsidcOrganizationRequest& body,
                                                          const RequestEditors& editors) {
  return Send(ctx, NewRegisterAwsidcOrganizationRequest(Server(), orgSlug, body), editors);
}
Result<RegisterAwsidcOrganizationResponse> Client::RegisterAwsidcOrganizationWithResponse(
    const Context& ctx, const std::string& orgSlug, const types::RegisterAwsidcOrganizationRequest& body,
    const RequestEditors& editors) {
  return ParseSent(RegisterAwsidcOrganization(ctx, orgSlug, body, editors), &ParseRegisterAwsidcOrganizationResponse);
}

// GET /v1/org/{orgSlug}/resources/aws-idc/organization-graphs/request
Result<http::Request> NewListAwsIdcOrgGraphsRequestRequest(const std::string& server, const std::string& orgSlug) {
  return BuildRequest(
      "GET", server, fmt::format("/v1/org/{}/resources/aws-idc/organization-graphs/request", http::PathEscape(orgSlug)),
      {}, NoBody());
}
Result<ListAwsIdcOrgGraphsRequestResponse> ParseListAwsIdcOrgGraphsRequestResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &ListAwsIdcOrgGraphsRequestResponse::JSON200));
}
Result<http::Response> Client::ListAwsIdcOrgGraphsRequest(const Context& ctx, const std::string& orgSlug,
                                                          const RequestEditors& editors) {
  return Send(ctx, NewListAwsIdcOrgGraphsRequestRequest(Server(), orgSlug), editors);
}
Result<ListAwsIdcOrgGraphsRequestResponse> Client::ListAwsIdcOrgGraphsRequestWithResponse(
    const Context& ctx, const std::string& orgSlug, const RequestEditors& editors) {
  return ParseSent(ListAwsIdcOrgGraphsRequest(ctx, orgSlug, editors), &ParseListAwsIdcOrgGraphsRequestResponse);
}

// POST /v1/org/{orgSlug}/resources/aws-idc/request-preflight
Result<http::Request> NewCreateAwsidcPreflightRequest(const std::string& server, const std::string& orgSlug,
                                                      const types::CreateAwsidcPreflightRequest& body) {
  return BuildRequest("POST", server,
                      fmt::format("/v1/org/{}/resources/aws-idc/request-preflight", http::PathEscape(orgSlug)), {},
                      types::Encode(body));
}
Result<CreateAwsidcPreflightResponse> ParseCreateAwsidcPreflightResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &CreateAwsidcPreflightResponse::JSON200),
                     On(400, &CreateAwsidcPreflightResponse::JSON400),
                     On(500, &CreateAwsidcPreflightResponse::JSON500));
}
Result<http::Response> Client::CreateAwsidcPreflight(const Context& ctx, const std::string& orgSlug,
                                                     const types::CreateAwsidcPreflightRequest& body,
                                                     const RequestEditors& editors) {
  return Send(ctx, NewCreateAwsidcPreflightRequest(Server(), orgSlug, body), editors);
}
Result<CreateAwsidcPreflightResponse> Client::CreateAwsidcPreflightWithResponse(
    const Context& ctx, const std::string& orgSlug, const types::CreateAwsidcPreflightRequest& body,
    const RequestEditors& editors) {
  return ParseSent(CreateAwsidcPreflight(ctx, orgSlug, body, editors), &ParseCreateAwsidcPreflightResponse);
}

// POST /v1/org/{orgSlug}/resources/aws-idc/requests
Result<http::Request> NewCreateAwsidcRequestRequest(const std::string& server, const std::string& orgSlug,
                                                    const types::CreateAwsidcRequestRequest& body) {
  return BuildRequest("POST", server, fmt::format("/v1/org/{}/resources/aws-idc/requests", http::PathEscape(orgSlug)),
                      {}, types::Encode(body));
}
Result<CreateAwsidcRequestResponse> ParseCreateAwsidcRequestResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &CreateAwsidcRequestResponse::JSON200),
                     On(400, &CreateAwsidcRequestResponse::JSON400), On(500, &CreateAwsidcRequestResponse::JSON500));
}
Result<http::Response> Client::CreateAwsidcRequest(const Context& ctx, const std::string& orgSlug,
                                                   const types::CreateAwsidcRequestRequest& body,
                                                   const RequestEditors& editors) {
  return Send(ctx, NewCreateAwsidcRequestRequest(Server(), orgSlug, body), editors);
}
Result<CreateAwsidcRequestResponse> Client::CreateAwsidcRequestWithResponse(
    const Context& ctx, const std::string& orgSlug, const types::CreateAwsidcRequestRequest& body,
    const RequestEditors& editors) {
  return ParseSent(CreateAwsidcRequest(ctx, orgSlug, body, editors), &ParseCreateAwsidcRequestResponse);
}

// GET /v1/org/{orgSlug}/resources/aws-idc/requests/{requestId}
Result<http::Request> NewGetAwsIdcRequestRequest(const std::string& server, const std::string& orgSlug,
                                                 const std::string& requestId) {
  return BuildRequest(
      "GET", server,
      fmt::format("/v1/org/{}/resources/aws-idc/requests/{}", http::PathEscape(orgSlug), http::PathEscape(requestId)),
      {}, NoBody());
}
Result<GetAwsIdcRequestResponse> ParseGetAwsIdcRequestResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &GetAwsIdcRequestResponse::JSON200),
                     On(404, &GetAwsIdcRequestResponse::JSON404), On(500, &GetAwsIdcRequestResponse::JSON500));
}
Result<http::Response> Client::GetAwsIdcRequest(const Context& ctx, const std::string& orgSlug,
                                                const std::string& requestId, const RequestEditors& editors) {
  return Send(ctx, NewGetAwsIdcRequestRequest(Server(), orgSlug, requestId), editors);
}
Result<GetAwsIdcRequestResponse> Client::GetAwsIdcRequestWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                      const std::string& requestId,
                                                                      const RequestEditors& editors) {
  return ParseSent(GetAwsIdcRequest(ctx, orgSlug, requestId, editors), &ParseGetAwsIdcRequestResponse);
}

// POST /v1/org/{orgSlug}/certificate
Result<http::Request> NewSignCertificateRequest(const std::string& server, const std::string& orgSlug,
                                                const types::SignCertificateRequest& body) {
  return BuildRequest("POST", server, fmt::format("/v1/org/{}/certificate", http::PathEscape(orgSlug)), {},
                      types::Encode(body));
}
Result<SignCertificateResponse> ParseSignCertificateResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &SignCertificateResponse::JSON200));
}
Result<http::Response> Client::SignCertificate(const Context& ctx, const std::string& orgSlug,
                                               const types::SignCertificateRequest& body,
                                               const RequestEditors& editors) {
  return Send(ctx, NewSignCertificateRequest(Server(), orgSlug, body), editors);
}
Result<SignCertificateResponse> Client::SignCertificateWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                    const types::SignCertificateRequest& body,
                                                                    const RequestEditors& editors) {
  return ParseSent(SignCertificate(ctx, orgSlug, body, editors), &ParseSignCertificateResponse);
}

// GET /v1/org/{orgSlug}/certificate-authority
Result<http::Request> NewGetCertificationAuthorityRequest(const std::string& server, const std::string& orgSlug) {
  return BuildRequest("GET", server, fmt::format("/v1/org/{}/certificate-authority", http::PathEscape(orgSlug)), {},
                      NoBody());
}
Result<GetCertificationAuthorityResponse> ParseGetCertificationAuthorityResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &GetCertificationAuthorityResponse::JSON200));
}
Result<http::Response> Client::GetCertificationAuthority(const Context& ctx, const std::string& orgSlug,
                                                         const RequestEditors& editors) {
  return Send(ctx, NewGetCertificationAuthorityRequest(Server(), orgSlug), editors);
}
Result<GetCertificationAuthorityResponse> Client::GetCertificationAuthorityWithResponse(const Context& ctx,
                                                                                        const std::string& orgSlug,
                                                                                        const RequestEditors& editors) {
  return ParseSent(GetCertificationAuthority(ctx, orgSlug, editors), &ParseGetCertificationAuthorityResponse);
}

// GET /v1/org/{orgSlug}/resources/kubernetes/clusters
Result<http::Request> NewListKubernetesClustersRequest(const std::string& server, const std::string& orgSlug,
                                                       const types::ListKubernetesClustersParams& params) {
  http::Values query;
  query.Add("filter", params.filter);
  return BuildRequest("GET", server, fmt::format("/v1/org/{}/resources/kubernetes/clusters", http::PathEscape(orgSlug)),
                      query, NoBody());
}
Result<ListKubernetesClustersResponse> ParseListKubernetesClustersResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &ListKubernetesClustersResponse::JSON200));
}
Result<http::Response> Client::ListKubernetesClusters(const Context& ctx, const std::string& orgSlug,
                                                      const types::ListKubernetesClustersParams& params,
                                                      const RequestEditors& editors) {
  return Send(ctx, NewListKubernetesClustersRequest(Server(), orgSlug, params), editors);
}
Result<ListKubernetesClustersResponse> Client::ListKubernetesClustersWithResponse(
    const Context& ctx, const std::string& orgSlug, const types::ListKubernetesClustersParams& params,
    const RequestEditors& editors) {
  return ParseSent(ListKubernetesClusters(ctx, orgSlug, params, editors), &ParseListKubernetesClustersResponse);
}

// GET /v1/org/{orgSlug}/resources/db/postgres
Result<http::Request> NewListDbPostgresRequest(const std::string& server, const std::string& orgSlug,
                                               const types::ListDbPostgresParams& params) {
  http::Values query;
  query.Add("filter", params.filter);
  return BuildRequest("GET", server, fmt::format("/v1/org/{}/resources/db/postgres", http::PathEscape(orgSlug)), query,
                      NoBody());
}
Result<ListDbPostgresResponse> ParseListDbPostgresResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &ListDbPostgresResponse::JSON200));
}
Result<http::Response> Client::ListDbPostgres(const Context& ctx, const std::string& orgSlug,
                                              const types::ListDbPostgresParams& params,
                                              const RequestEditors& editors) {
  return Send(ctx, NewListDbPostgresRequest(Server(), orgSlug, params), editors);
}
Result<ListDbPostgresResponse> Client::ListDbPostgresWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                  const types::ListDbPostgresParams& params,
                                                                  const RequestEditors& editors) {
  return ParseSent(ListDbPostgres(ctx, orgSlug, params, editors), &ParseListDbPostgresResponse);
}

// POST /v1/org/{orgSlug}/service-account
Result<http::Request> NewCreateServiceAccountRequest(const std::string& server, const std::string& orgSlug,
                                                     const types::CreateServiceAccountRequest& body) {
  return BuildRequest("POST", server, fmt::format("/v1/org/{}/service-account", http::PathEscape(orgSlug)), {},
                      types::Encode(body));
}
Result<CreateServiceAccountResponse> ParseCreateServiceAccountResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(201, &CreateServiceAccountResponse::JSON201));
}
Result<http::Response> Client::CreateServiceAccount(const Context& ctx, const std::string& orgSlug,
                                                    const types::CreateServiceAccountRequest& body,
                                                    const RequestEditors& editors) {
  return Send(ctx, NewCreateServiceAccountRequest(Server(), orgSlug, body), editors);
}
Result<CreateServiceAccountResponse> Client::CreateServiceAccountWithResponse(
    const Context& ctx, const std::string& orgSlug, const types::CreateServiceAccountRequest& body,
    const RequestEditors& editors) {
  return ParseSent(CreateServiceAccount(ctx, orgSlug, body, editors), &ParseCreateServiceAccountResponse);
}

// GET /v1/org/{orgSlug}/workers
Result<http::Request> NewListWorkersRequest(const std::string& server, const std::string& orgSlug) {
  return BuildRequest("GET", server, fmt::format("/v1/org/{}/workers", http::PathEscape(orgSlug)), {}, NoBody());
}
Result<ListWorkersResponse> ParseListWorkersResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &ListWorkersResponse::JSON200));
}
Result<http::Response> Client::ListWorkers(const Context& ctx, const std::string& orgSlug,
                                           const RequestEditors& editors) {
  return Send(ctx, NewListWorkersRequest(Server(), orgSlug), editors);
}
Result<ListWorkersResponse> Client::ListWorkersWithResponse(const Context& ctx, const std::string& orgSlug,
                                                            const RequestEditors& editors) {
  return ParseSent(ListWorkers(ctx, orgSlug, editors), &ParseListWorkersResponse);
}

// GET /v1/org/{orgSlug}/worker-tokens
Result<http::Request> NewListWorkerTokensRequest(const std::string& server, const std::string& orgSlug) {
  return BuildRequest("GET", server, fmt::format("/v1/org/{}/worker-tokens", http::PathEscape(orgSlug)), {}, NoBody());
}
Result<ListWorkerTokensResponse> ParseListWorkerTokensResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &ListWorkerTokensResponse::JSON200));
}
Result<http::Response> Client::ListWorkerTokens(const Context& ctx, const std::string& orgSlug,
                                                const RequestEditors& editors) {
  return Send(ctx, NewListWorkerTokensRequest(Server(), orgSlug), editors);
}
Result<ListWorkerTokensResponse> Client::ListWorkerTokensWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                      const RequestEditors& editors) {
  return ParseSent(ListWorkerTokens(ctx, orgSlug, editors), &ParseListWorkerTokensResponse);
}

// POST /v1/org/{orgSlug}/worker-tokens
Result<http::Request> NewCreateWorkerTokenRequest(const std::string& server, const std::string& orgSlug,
                                                  const types::CreateWorkerTokenRequest& body) {
  return BuildRequest("POST", server, fmt::format("/v1/org/{}/worker-tokens", http::PathEscape(orgSlug)), {},
                      types::Encode(body));
}
Result<CreateWorkerTokenResponse> ParseCreateWorkerTokenResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(201, &CreateWorkerTokenResponse::JSON201));
}
Result<http::Response> Client::CreateWorkerToken(const Context& ctx, const std::string& orgSlug,
                                                 const types::CreateWorkerTokenRequest& body,
                                                 const RequestEditors& editors) {
  return Send(ctx, NewCreateWorkerTokenRequest(Server(), orgSlug, body), editors);
}
Result<CreateWorkerTokenResponse> Client::CreateWorkerTokenWithResponse(const Context& ctx, const std::string& orgSlug,
                                                                        const types::CreateWorkerTokenRequest& body,
                                                                        const RequestEditors& editors) {
  return ParseSent(CreateWorkerToken(ctx, orgSlug, body, editors), &ParseCreateWorkerTokenResponse);
}

// POST /v1/org/{orgSlug}/worker-tokens/{tokenId}
Result<http::Request> NewRegenerateWorkerTokenRequest(const std::string& server, const std::string& orgSlug,
                                                      const std::string& tokenId) {
  return BuildRequest("POST", server,
                      fmt::format("/v1/org/{}/worker-tokens/{}", http::PathEscape(orgSlug), http::PathEscape(tokenId)),
                      {}, NoBody());
}
Result<RegenerateWorkerTokenResponse> ParseRegenerateWorkerTokenResponse(http::Response resp) {
  return ParseAnswer(std::move(resp), On(200, &RegenerateWorkerTokenResponse::JSON200));
}
Result<http::Response> Client::RegenerateWorkerToken(const Context& ctx, const std::string& orgSlug,
                                                     const std::string& tokenId, const RequestEditors& editors) {
  return Send(ctx, NewRegenerateWorkerTokenRequest(Server(), orgSlug, tokenId), editors);
}
Result<RegenerateWorkerTokenResponse> Client::RegenerateWorkerTokenWithResponse(const Context& ctx,
                                                                                const std::string& orgSlug,
                                                                                const std::string& tokenId,
                                                                                const RequestEditors& editors) {
  return ParseSent(RegenerateWorkerToken(ctx, orgSlug, tokenId, editors), &ParseRegenerateWorkerTokenResponse);
}

}  // namespace vx::client
