// The provider registry's REST client (unauthenticated), its error wrapper
// and the interactive choices made on registry records.
//
//   auto rc = registry::NewClient(ctx);   // $VELMORA_PROVIDER_REGISTRY_URL or the built-in address
//   auto p = (*rc)->GetProvider(ctx, "example", "aws", "1.0.0");
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/http/client.h"
#include "oss/registry/providerregistrysdk/records.h"

namespace vx::oss::registry {

// Turns every answer with status 300 or more into the error
// "the Provider Registry returned an error (code N): <body>".
class ErrorHandlingClient : public http::Doer {
 public:
  explicit ErrorHandlingClient(std::shared_ptr<http::Doer> inner) : inner_(std::move(inner)) {}
  Result<http::Response> Do(const Context& ctx, http::Request req) override;

 private:
  std::shared_ptr<http::Doer> inner_;
};

// $VELMORA_PROVIDER_REGISTRY_URL when set, else the built-in address.
std::string BaseURL();

class Client {
 public:
  Client(std::string base_url, std::shared_ptr<http::Doer> http);

  Result<ListProvidersResponse> ListAllProviders(const Context& ctx, bool with_dev) const;
  Result<ProviderDetail> GetProvider(const Context& ctx, const std::string& publisher, const std::string& name,
                                     const std::string& version) const;

 private:
  Result<http::Response> Get(const Context& ctx, const std::string& path_and_query) const;
  std::string base_;
  std::shared_ptr<http::Doer> http_;
};

// Callers wrap a failure as "configuring provider registry client".
Result<std::shared_ptr<Client>> NewClient(const Context& ctx);

// Versions of one publisher/name, highest text first (byte order, so
// 0.9.0 comes before 0.10.0).
void SortVersionsDescending(std::vector<ProviderDetail>& versions);

// The prompts the choices use; the terminal's by default (tests replace it).
using SelectFunc = std::function<Result<std::string>(
    const std::string& message, const std::vector<std::string>& options, const std::optional<std::string>& def)>;
SelectFunc TerminalSelect();

// Lists the providers and lets the user pick one, then one of its versions.
Result<ProviderDetail> PromptForProviderVersion(const Context& ctx, const Client& c,
                                                const SelectFunc& select = TerminalSelect());
// The target kind: the only one without asking, else a choice; a provider
// without targets is a CLI error.
Result<std::string> PromptForTargetKind(const ProviderDetail& p, const SelectFunc& select = TerminalSelect());

}  // namespace vx::oss::registry
