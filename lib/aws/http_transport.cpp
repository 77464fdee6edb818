// The transport over the project's HTTP client (lib/http): connection
// reuse, the system trust store (or SSL_CERT_FILE), cancellation through the
// context. Redirects are not followed: AWS answers them as errors to read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/aws/http.h"
#include "lib/http/client.h"

namespace vx::aws {

namespace {

Error Local(Error e) { return e.WithPayload(std::make_shared<LocalFailure>()); }

std::string Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

class ClientTransport : public HttpTransport {
 public:
  explicit ClientTransport(const std::string& ca_file) {
    http::ClientOptions o;
    o.follow_redirects = false;
    o.ca_file = ca_file;
    client_ = std::make_shared<http::Client>(o);
  }

  Result<HttpResponse> Send(const Context& ctx, const HttpRequest& req, BodySink* sink) override {
    http::Request r;
    r.method = req.method;
    r.url = req.url;
    for (const auto& [n, v] : req.headers) r.headers.Add(n, v);
    std::optional<Error> local;

    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
    if (!req.body_file.empty()) {
      file.reset(std::fopen(req.body_file.c_str(), "rb"));
      if (!file) return Fail(Local(Error("opening " + req.body_file + ": " + std::strerror(errno))));
      std::fseek(file.get(), 0, SEEK_END);
      r.body_size = std::ftell(file.get());
      std::fseek(file.get(), 0, SEEK_SET);
      FILE* f = file.get();
      std::string path = req.body_file;
      r.body_source = [f, path, &local](char* buf, size_t n) -> Result<size_t> {
        size_t got = std::fread(buf, 1, n, f);
        if (got == 0 && std::ferror(f)) {
          local = Local(Error("reading " + path));
          return Fail(*local);
        }
        return got;
      };
    } else {
      r.body = req.body;
    }

    HttpResponse out;
    bool to_sink = false;
    r.on_head = [&](const http::Response& head) -> Status {
      out.status = head.status;
      to_sink = sink && head.status >= 200 && head.status < 300;
      if (to_sink) {
        if (auto st = sink->Begin(); !st) {
          local = Local(st.error());
          return Fail(*local);
        }
      }
      return Ok();
    };
    r.on_body = [&](std::string_view chunk) -> Status {
      if (!to_sink) {
        out.body.append(chunk);
        return Ok();
      }
      if (auto st = sink->Write(chunk); !st) {
        local = Local(st.error());
        return Fail(*local);
      }
      return Ok();
    };

    auto resp = client_->Do(ctx, std::move(r));
    if (local) return Fail(*local);
    if (!resp) return Fail(resp.error());
    out.status = resp->status;
    out.reason = Reason(resp->status);
    for (const auto& [n, v] : resp->headers.Entries()) out.headers.emplace_back(n, v);
    if (sink && out.status >= 200 && out.status < 300 && !to_sink) {
      if (auto st = sink->Begin(); !st) return Fail(Local(st.error()));
    }
    return out;
  }

 private:
  std::shared_ptr<http::Client> client_;
};

}  // namespace

std::shared_ptr<HttpTransport> NewDefaultTransport(const std::string& ca_file) {
  return std::make_shared<ClientTransport>(ca_file);
}

}  // namespace vx::aws
