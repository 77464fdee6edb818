// The worker-token operations over the cloud REST client, for the current
// organization.
#include "worker/token.h"

#include "pkg/cliconfig/cliconfig.h"
#include "pkg/client/client.h"

namespace vx::worker {
namespace {

class RestWorkerTokenAPI : public WorkerTokenAPI {
 public:
  RestWorkerTokenAPI(std::shared_ptr<client::Client> c, std::string org) : c_(std::move(c)), org_(std::move(org)) {}

  Result<std::vector<WorkerToken>> ListWorkerTokens(const Context& ctx) override {
    auto resp = c_->ListWorkerTokensWithResponse(ctx, org_);
    if (!resp) return Fail(resp.error());
    std::vector<WorkerToken> out;
    if (resp->JSON200)
      for (const auto& t : resp->JSON200->workerTokens) out.push_back({t.id, t.name});
    return out;
  }
  Result<std::string> CreateWorkerToken(const Context& ctx, const std::string& name) override {
    types::CreateWorkerTokenRequest body;
    body.name = name;
    auto resp = c_->CreateWorkerTokenWithResponse(ctx, org_, body);
    if (!resp) return Fail(resp.error());
    if (!resp->JSON201) return Fail("creating worker token: unexpected answer from the API");
    return resp->JSON201->token;
  }
  Result<std::string> RegenerateWorkerToken(const Context& ctx, const std::string& token_id) override {
    auto resp = c_->RegenerateWorkerTokenWithResponse(ctx, org_, token_id);
    if (!resp) return Fail(resp.error());
    if (!resp->JSON200) return Fail("regenerating worker token: unexpected answer from the API");
    return resp->JSON200->token;
  }

 private:
  std::shared_ptr<client::Client> c_;
  std::string org_;
};

}  // namespace

WorkerTokenAPIFactory DefaultWorkerTokenAPI() {
  return [](const Context& ctx, const std::string& api_url) -> Result<std::unique_ptr<WorkerTokenAPI>> {
    auto api = client::New(ctx, oidc::Config{}, {client::WithAPIURL(api_url)});
    if (!api) return Fail(api.error());
    auto org = cliconfig::Current();
    if (!org) return Fail(org.error());
    return std::unique_ptr<WorkerTokenAPI>(std::make_unique<RestWorkerTokenAPI>(std::move(*api), std::move(*org)));
  };
}

}  // namespace vx::worker
