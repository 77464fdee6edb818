// The libcurl transport: one easy handle per request, bounded only by the
// caller's context (cancellation through the progress callback, the
// deadline as curl's total time-out).
#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "lib/aws/http.h"

namespace vx::aws {

namespace {

Error Local(std::string msg) { return Error(std::move(msg)).WithPayload(std::make_shared<LocalFailure>()); }

struct Exchange {
  const Context* ctx = nullptr;
  HttpResponse resp;
  BodySink* sink = nullptr;
  bool sink_started = false;
  std::optional<Error> sink_error;
  FILE* upload = nullptr;
  bool upload_error = false;
  std::string_view body;
  size_t body_pos = 0;
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue or a redirect) starts afresh.
    x->resp.headers.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto sp2 = line.find(' ', sp + 1);
      x->resp.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      x->resp.reason = sp2 == std::string_view::npos ? "" : std::string(line.substr(sp2 + 1));
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    x->resp.headers.emplace_back(std::move(name), std::string(v));
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view chunk(data, size * n);
  if (x->sink && x->resp.status >= 200 && x->resp.status < 300) {
    if (!x->sink_started) {
      x->sink_started = true;
      if (auto st = x->sink->Begin(); !st) {
        x->sink_error = st.error();
        return 0;
      }
    }
    if (auto st = x->sink->Write(chunk); !st) {
      x->sink_error = st.error();
      return 0;
    }
    return chunk.size();
  }
  x->resp.body.append(chunk);
  return chunk.size();
}

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  if (x->upload) {
    size_t got = std::fread(buf, 1, size * n, x->upload);
    if (got == 0 && std::ferror(x->upload)) {
      x->upload_error = true;
      return CURL_READFUNC_ABORT;
    }
    return got;
  }
  size_t left = x->body.size() - x->body_pos;
  size_t m = std::min(left, size * n);
  std::memcpy(buf, x->body.data() + x->body_pos, m);
  x->body_pos += m;
  return m;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  return x->ctx->Done() ? 1 : 0;
}

class CurlTransport : public HttpTransport {
 public:
  CurlTransport() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HttpResponse> Send(const Context& ctx, const HttpRequest& req, BodySink* sink) override {
    if (auto st = ctx.Err(); !st) return Fail(st.error());
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), &curl_easy_cleanup);
    if (!h) return Fail(Local("creating HTTP handle"));
    Exchange x;
    x.ctx = &ctx;
    x.sink = sink;
    x.body = req.body;
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
    curl_off_t upload_size = static_cast<curl_off_t>(req.body.size());
    if (!req.body_file.empty()) {
      file.reset(std::fopen(req.body_file.c_str(), "rb"));
      if (!file) return Fail(Local("opening " + req.body_file + ": " + std::strerror(errno)));
      std::fseek(file.get(), 0, SEEK_END);
      upload_size = std::ftell(file.get());
      std::fseek(file.get(), 0, SEEK_SET);
      x.upload = file.get();
    }

    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (auto dl = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now()).count();
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    }

    bool has_body = !req.body.empty() || x.upload || req.method == "POST" || req.method == "PUT";
    if (req.method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (has_body) {
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &OnRead);
      curl_easy_setopt(c, CURLOPT_READDATA, &x);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, upload_size);
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.method != "GET") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    struct curl_slist* list = nullptr;
    for (const auto& [n, v] : req.headers) {
      if (strcasecmp(n.c_str(), "host") == 0) continue;  // curl derives it from the URL
      std::string line = v.empty() ? n + ";" : n + ": " + v;
      list = curl_slist_append(list, line.c_str());
    }
    // curl would otherwise add "Expect: 100-continue" and a chunked
    // encoding for uploads; both confuse some S3 implementations.
    list = curl_slist_append(list, "Expect:");
    list = curl_slist_append(list, "Transfer-Encoding:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, &curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    CURLcode rc = curl_easy_perform(c);
    if (x.sink_error) return Fail(Error(*x.sink_error).WithPayload(std::make_shared<LocalFailure>()));
    if (x.upload_error) return Fail(Local("reading " + req.body_file));
    if (rc != CURLE_OK) {
      if (auto st = ctx.Err(); !st) return Fail(st.error());
      return Fail(Error(std::string(req.method) + " " + HostOf(req.url) + ": " + curl_easy_strerror(rc)));
    }
    if (sink && x.resp.status >= 200 && x.resp.status < 300 && !x.sink_started) {
      // An empty body still starts the output (an empty file).
      if (auto st = sink->Begin(); !st) return Fail(Error(st.error()).WithPayload(std::make_shared<LocalFailure>()));
    }
    return std::move(x.resp);
  }

 private:
  // Only scheme and host go into messages: the query may hold a signature.
  static std::string HostOf(const std::string& url) {
    auto p = url.find("://");
    if (p == std::string::npos) return "request";
    auto end = url.find_first_of("/?", p + 3);
    return url.substr(0, end);
  }
};

}  // namespace

std::shared_ptr<HttpTransport> NewCurlTransport() { return std::make_shared<CurlTransport>(); }

}  // namespace vx::aws
