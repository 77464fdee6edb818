#include "pkg/clientcert/service.h"

#include "pkg/cliconfig/cliconfig.h"

namespace vx::clientcert {

Result<std::shared_ptr<client::Client>> NewCloudClient(const Context& ctx, const std::string& api_url) {
  // An OAuth configuration without endpoints: a stored token is used as is.
  return client::New(ctx, oidc::Config{}, {client::WithAPIURL(api_url)});
}

Result<IssuedCertificate> IssueFromService(const Context& ctx, client::Client& c, const std::string& org_slug) {
  return Issue([&](const std::string& csr) -> Result<std::string> {
    auto resp = c.SignCertificateWithResponse(ctx, org_slug, types::SignCertificateRequest{csr});
    if (!resp) return Fail(resp.error());
    if (!resp->JSON200) return Fail("signing certificate: the service answered without a certificate");
    return resp->JSON200->cert;
  });
}

Result<IssuedCertificate> IssueForCurrentOrganization(const Context& ctx, const std::string& api_url) {
  auto c = NewCloudClient(ctx, api_url);
  if (!c) return Fail(c.error());
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  return IssueFromService(ctx, **c, *org);
}

Result<std::string> FetchCertificateAuthority(const Context& ctx, client::Client& c, const std::string& org_slug) {
  auto resp = c.GetCertificationAuthorityWithResponse(ctx, org_slug);
  if (!resp) return Fail(resp.error());
  if (!resp->JSON200) return Fail("fetching certificate authority: the service answered without one");
  return resp->JSON200->certificateAuthority;
}

}  // namespace vx::clientcert
