// Certificate issuance and the CA lookup through the cloud REST API.
#pragma once

#include <memory>
#include <string>

#include "lib/base/context.h"
#include "pkg/client/client.h"
#include "pkg/clientcert/issue.h"

namespace vx::clientcert {

// The cloud API client every command uses: the stored login, and the
// global api-url.
Result<std::shared_ptr<client::Client>> NewCloudClient(const Context& ctx, const std::string& api_url);

// A fresh key and the certificate the service signs for it (SignCertificate).
Result<IssuedCertificate> IssueFromService(const Context& ctx, client::Client& c, const std::string& org_slug);

// A certificate for the current organization, issued with the stored login.
Result<IssuedCertificate> IssueForCurrentOrganization(const Context& ctx, const std::string& api_url);

// The organization's CA as the service returns it: base64 of its PEM text.
Result<std::string> FetchCertificateAuthority(const Context& ctx, client::Client& c, const std::string& org_slug);

}  // namespace vx::clientcert
