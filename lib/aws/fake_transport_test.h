// A transport for tests: answers requests with a handler and records them.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "lib/aws/http.h"

namespace vx::aws::testing {

class FakeTransport : public HttpTransport {
 public:
  using Handler = std::function<Result<HttpResponse>(const HttpRequest&)>;
  explicit FakeTransport(Handler h) : handler_(std::move(h)) {}

  Result<HttpResponse> Send(const Context& ctx, const HttpRequest& req, BodySink* sink) override {
    if (auto st = ctx.Err(); !st) return Fail(st.error());
    {
      std::lock_guard lk(mu_);
      requests_.push_back(req);
    }
    auto resp = handler_(req);
    if (resp && sink && resp->status >= 200 && resp->status < 300) {
      if (auto st = sink->Begin(); !st) return Fail(st.error());
      if (auto st = sink->Write(resp->body); !st) return Fail(st.error());
      resp->body.clear();
    }
    return resp;
  }
  std::vector<HttpRequest> Requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  Handler handler_;
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
};

inline HttpResponse Answer(int status, std::string body, Headers headers = {}) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

}  // namespace vx::aws::testing
