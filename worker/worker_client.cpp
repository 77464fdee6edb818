#include "worker/worker_client.h"

#include "internal/build/build.h"
#include "lib/connect/unary.h"
#include "pkg/client/timeout.h"

namespace vx::worker {

using connect::CallUnary;

WorkerClientOption WithWorkerAPIURL(std::string url) {
  return [url = std::move(url)](WorkerClientOpts& o) { o.APIURL = url; };
}
WorkerClientOption WithWorkerTimeout(std::chrono::milliseconds timeout) {
  return [timeout](WorkerClientOpts& o) { o.Timeout = timeout; };
}

Result<http::Response> VelmoraCloudTokenAuthClient::Do(const Context& ctx, http::Request req) {
  req.headers.Add("X-Velmora-Cloud-Session", token_);
  return inner_->Do(ctx, std::move(req));
}

namespace {

class Client : public WorkerServiceClient {
 public:
  Client(std::shared_ptr<http::Doer> http, std::string base, std::chrono::milliseconds timeout)
      : http_(std::move(http)), base_(std::move(base)), timeout_(timeout) {}

  Result<pb::GetPeersResponse> GetPeers(const Context& ctx, const pb::GetPeersRequest& req) override {
    pb::GetPeersResponse resp;
    if (auto st = CallUnary(*http_, CallContext(ctx), base_ + kGetPeersPath, req, &resp); !st) return Fail(st.error());
    return resp;
  }
  Result<pb::RegisterResponse> Register(const Context& ctx, const pb::RegisterRequest& req) override {
    pb::RegisterResponse resp;
    if (auto st = CallUnary(*http_, CallContext(ctx), base_ + kRegisterPath, req, &resp); !st) return Fail(st.error());
    return resp;
  }

 private:
  Context CallContext(const Context& ctx) const { return timeout_.count() > 0 ? ctx.WithTimeout(timeout_) : ctx; }

  std::shared_ptr<http::Doer> http_;
  std::string base_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<WorkerServiceClient> NewWorkerClientWith(std::shared_ptr<http::Doer> http, std::string base_url,
                                                         std::chrono::milliseconds timeout) {
  return std::make_shared<Client>(std::move(http), std::move(base_url), timeout);
}

Result<std::shared_ptr<WorkerServiceClient>> NewWorkerClient(const std::string& token,
                                                             const std::vector<WorkerClientOption>& opts) {
  WorkerClientOpts o{std::string(build::DefaultRelayURL()), client::RequestTimeout()};
  for (const auto& opt : opts) opt(o);
  auto base = ParseBaseURL(o.APIURL);
  if (!base) return Fail(base.error());
  auto transport = std::make_shared<http::Client>(connect::ClientOptionsForScheme(base->scheme));
  auto auth = std::make_shared<VelmoraCloudTokenAuthClient>(std::move(transport), token);
  return NewWorkerClientWith(std::move(auth), base->text, o.Timeout);
}

}  // namespace vx::worker
