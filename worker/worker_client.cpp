#include "worker/worker_client.h"

#include <curl/curl.h>

#include "internal/build/build.h"
#include "lib/connect/unary.h"

namespace vx::worker {

using connect::CallUnary;
using connect::NewHttpClient;

WorkerClientOption WithWorkerAPIURL(std::string url) {
  return [url = std::move(url)](WorkerClientOpts& o) { o.APIURL = url; };
}

Result<HttpResponse> VelmoraCloudTokenAuthClient::Post(const Context& ctx, HttpRequest req) {
  req.headers.emplace_back("X-Velmora-Cloud-Session", token_);
  return inner_->Post(ctx, std::move(req));
}

Result<BaseURL> ParseBaseURL(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h) return Fail("parse \"" + url + "\": out of memory");
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Fail("parse \"" + url + "\": " + curl_url_strerror(rc));
  BaseURL out;
  char* part = nullptr;
  if (curl_url_get(h.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    out.scheme = part;
    curl_free(part);
  }
  if (curl_url_get(h.get(), CURLUPART_URL, &part, 0) != CURLUE_OK) return Fail("parse \"" + url + "\": invalid URL");
  out.text = part;
  curl_free(part);
  while (!out.text.empty() && out.text.back() == '/') out.text.pop_back();
  return out;
}

namespace {

class Client : public WorkerServiceClient {
 public:
  Client(std::shared_ptr<HttpClient> http, std::string base) : http_(std::move(http)), base_(std::move(base)) {}

  Result<pb::GetPeersResponse> GetPeers(const Context& ctx, const pb::GetPeersRequest& req) override {
    pb::GetPeersResponse resp;
    if (auto st = CallUnary(*http_, ctx, base_ + kGetPeersPath, req, &resp); !st) return Fail(st.error());
    return resp;
  }
  Result<pb::RegisterResponse> Register(const Context& ctx, const pb::RegisterRequest& req) override {
    pb::RegisterResponse resp;
    if (auto st = CallUnary(*http_, ctx, base_ + kRegisterPath, req, &resp); !st) return Fail(st.error());
    return resp;
  }

 private:
  std::shared_ptr<HttpClient> http_;
  std::string base_;
};

}  // namespace

std::shared_ptr<WorkerServiceClient> NewWorkerClientWith(std::shared_ptr<HttpClient> http, std::string base_url) {
  return std::make_shared<Client>(std::move(http), std::move(base_url));
}

Result<std::shared_ptr<WorkerServiceClient>> NewWorkerClient(const std::string& token,
                                                             const std::vector<WorkerClientOption>& opts) {
  WorkerClientOpts o{std::string(build::DefaultRelayURL())};
  for (const auto& opt : opts) opt(o);
  auto base = ParseBaseURL(o.APIURL);
  if (!base) return Fail(base.error());
  auto transport = NewHttpClient(base->scheme == "http");
  auto auth = std::make_shared<VelmoraCloudTokenAuthClient>(std::move(transport), token);
  return NewWorkerClientWith(std::move(auth), base->text);
}

}  // namespace vx::worker
