#include <curl/curl.h>

#include <mutex>

#include "lib/connect/http.h"

namespace vx::connect {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Aborts the transfer once the caller's context is done.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(user)->Done() ? 1 : 0;
}

class CurlClient : public HttpClient {
 public:
  explicit CurlClient(bool h2c) : h2c_(h2c) { GlobalInit(); }

  Result<HttpResponse> Post(const Context& ctx, HttpRequest req) override {
    if (auto st = ctx.Err(); !st) return Fail(st.error());
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Fail("creating HTTP client failed");
    curl_slist* list = nullptr;
    for (const auto& [k, v] : req.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    // curl would otherwise add "Expect: 100-continue" on larger bodies.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

    HttpResponse resp;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &resp.body);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, h2c_ ? "http" : "https");
    if (h2c_) curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
    if (auto dl = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now()).count();
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left > 1 ? left : 1));
    }
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      if (auto st = ctx.Err(); !st) return Fail(st.error());
      // curl's clock may reach the context's deadline a moment before ours.
      if (rc == CURLE_OPERATION_TIMEDOUT && ctx.Deadline()) return Fail(ErrDeadlineExceeded);
      return Fail(fmt_error(req.url, rc));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    resp.status = static_cast<int>(status);
    char* ct = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
    if (ct) resp.content_type = ct;
    return resp;
  }

 private:
  static std::string fmt_error(const std::string& url, CURLcode rc) {
    return "Post \"" + url + "\": " + curl_easy_strerror(rc);
  }
  bool h2c_;
};

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(bool h2c) { return std::make_shared<CurlClient>(h2c); }

}  // namespace vx::connect
