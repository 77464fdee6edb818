// The client of the relay's WorkerService.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/http/client.h"
#include "proto/velmoracloud/v1alpha2/velmoracloud.pb.h"
#include "worker/base_url.h"

namespace vx::worker {

namespace pb = ::velmoracloud::v1alpha2;

struct WorkerClientOpts {
  std::string APIURL;  // base URL of the service that serves WorkerService
  // Limit of each call (0: none): a relay that accepts and never answers
  // must not hold the worker's loop.
  std::chrono::milliseconds Timeout{0};
};
using WorkerClientOption = std::function<void(WorkerClientOpts&)>;
WorkerClientOption WithWorkerAPIURL(std::string url);
WorkerClientOption WithWorkerTimeout(std::chrono::milliseconds timeout);

// Adds the worker token as "X-Velmora-Cloud-Session" to every request.
class VelmoraCloudTokenAuthClient : public http::Doer {
 public:
  VelmoraCloudTokenAuthClient(std::shared_ptr<http::Doer> inner, std::string token)
      : inner_(std::move(inner)), token_(std::move(token)) {}
  Result<http::Response> Do(const Context& ctx, http::Request req) override;

 private:
  std::shared_ptr<http::Doer> inner_;
  std::string token_;
};

class WorkerServiceClient {
 public:
  virtual ~WorkerServiceClient() = default;
  virtual Result<pb::GetPeersResponse> GetPeers(const Context& ctx, const pb::GetPeersRequest& req) = 0;
  virtual Result<pb::RegisterResponse> Register(const Context& ctx, const pb::RegisterRequest& req) = 0;
};

inline constexpr const char* kGetPeersPath = "/velmoracloud.v1alpha2.WorkerService/GetPeers";
inline constexpr const char* kRegisterPath = "/velmoracloud.v1alpha2.WorkerService/Register";

// Builds the client; the default APIURL is the service's relay endpoint.
Result<std::shared_ptr<WorkerServiceClient>> NewWorkerClient(const std::string& token,
                                                             const std::vector<WorkerClientOption>& opts = {});

// The same over a given transport (tests); base_url as NewWorkerClient derives it.
std::shared_ptr<WorkerServiceClient> NewWorkerClientWith(std::shared_ptr<http::Doer> http, std::string base_url,
                                                         std::chrono::milliseconds timeout = {});

}  // namespace vx::worker
