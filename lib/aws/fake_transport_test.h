// A transport for tests: answers requests with a handler and records them,
// feeding the request's head and body callbacks as lib/http's client does.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/aws/http.h"

namespace vx::aws::testing {

class FakeTransport : public http::Doer {
 public:
  using Handler = std::function<Result<http::Response>(const http::Request&)>;
  explicit FakeTransport(Handler h) : handler_(std::move(h)) {}

  Result<http::Response> Do(const Context& ctx, http::Request req) override {
    if (auto st = ctx.Err(); !st) return Fail(st.error());
    if (req.body_source) {
      // Read a streamed upload into the body, so handlers and tests see it.
      char buf[4096];
      for (;;) {
        auto n = req.body_source(buf, sizeof buf);
        if (!n) return Fail(n.error());
        if (*n == 0) break;
        req.body.append(buf, *n);
      }
    }
    auto on_head = std::move(req.on_head);
    auto on_body = std::move(req.on_body);
    req.body_source = nullptr;
    {
      std::lock_guard lk(mu_);
      requests_.push_back(req);
    }
    auto resp = handler_(req);
    if (!resp) return resp;
    if (on_head)
      if (auto st = on_head(*resp); !st) return Fail(st.error());
    if (on_body) {
      if (!resp->body.empty())
        if (auto st = on_body(resp->body); !st) return Fail(st.error());
      resp->body.clear();
    }
    return resp;
  }
  std::vector<http::Request> Requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  Handler handler_;
  mutable std::mutex mu_;
  std::vector<http::Request> requests_;
};

inline http::Response Answer(int status, std::string body,
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  for (auto& [n, v] : headers) r.headers.Add(std::move(n), std::move(v));
  return r;
}

}  // namespace vx::aws::testing
