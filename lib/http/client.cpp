#include "lib/http/client.h"

#include <cstdlib>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <vector>

#include "lib/base/text.h"
#include "lib/http/url.h"

namespace vx::http {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// DNS results and TLS sessions are shared between the handles of a client;
// connections live in each slot's multi handle (curl does not allow sharing
// a connection cache between threads).
class Share {
 public:
  Share() {
    sh_ = curl_share_init();
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(sh_); }
  CURLSH* get() const { return sh_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* p) {
    static_cast<Share*>(p)->mu_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* p) {
    static_cast<Share*>(p)->mu_[static_cast<size_t>(data) % kLocks].unlock();
  }
  static constexpr size_t kLocks = 16;
  CURLSH* sh_;
  std::array<std::mutex, kLocks> mu_;
};

// A multi handle that keeps its connections for the next request that
// takes this slot. Each request gets a fresh easy handle: curl 7.88 breaks
// a reused HTTP/2 connection when the easy handle of the previous stream is
// reset and used again.
struct Slot {
  CURLM* multi = nullptr;
  Slot() { multi = curl_multi_init(); }
  ~Slot() { curl_multi_cleanup(multi); }
};

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() { curl_easy_cleanup(h); }
};

// Wakes a waiting multi handle when the context ends.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard lk(mu);
    if (multi) curl_multi_wakeup(multi);
  }
  void Detach() {
    std::lock_guard lk(mu);
    multi = nullptr;
  }
};

struct Transfer {
  Request* req = nullptr;
  Response resp;
  bool head_done = false;
  bool in_headers = false;
  // The blank line after the final (non-1xx) status and headers was seen.
  bool head_complete = false;
  std::optional<Error> callback_error;

  Status FinishHead() {
    if (head_done) return Ok();
    head_done = true;
    if (req->on_head) return req->on_head(resp);
    return Ok();
  }
};

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim (1xx) or redirect answer came before.
    t->resp.headers.Clear();
    t->head_complete = false;
    std::string_view rest = line;
    size_t sp = rest.find(' ');
    t->resp.proto = std::string(rest.substr(0, sp));
    if (sp != std::string_view::npos) {
      rest.remove_prefix(sp + 1);
      t->resp.status = 0;
      for (char c : rest) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        t->resp.status = t->resp.status * 10 + (c - '0');
      }
    }
    return size * n;
  }
  std::string trimmed(Trim(line, " \t\r\n"));
  if (trimmed.empty()) {
    if (t->resp.status >= 200) t->head_complete = true;
    return size * n;
  }
  size_t colon = trimmed.find(':');
  if (colon != std::string::npos)
    t->resp.headers.Add(trimmed.substr(0, colon),
                        std::string(Trim(std::string_view(trimmed).substr(colon + 1), " \t\r\n")));
  return size * n;
}

size_t OnWrite(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  if (auto st = t->FinishHead(); !st) {
    t->callback_error = st.error();
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->req->on_body) {
    if (auto st = t->req->on_body(std::string_view(data, len)); !st) {
      t->callback_error = st.error();
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    if (t->req->max_body > 0 && t->resp.body.size() + len > t->req->max_body) {
      t->callback_error = Error("answer body longer than " + std::to_string(t->req->max_body) + " bytes");
      return CURL_WRITEFUNC_ERROR;
    }
    t->resp.body.append(data, len);
  }
  return len;
}

size_t OnRead(char* buf, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  auto got = t->req->body_source(buf, size * n);
  if (!got) {
    t->callback_error = got.error();
    return CURL_READFUNC_ABORT;
  }
  return std::min(*got, size * n);
}

curl_blob Blob(const std::string& s) { return curl_blob{const_cast<char*>(s.data()), s.size(), CURL_BLOB_COPY}; }

}  // namespace

std::string MethodOp(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i)
    out += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(method[i]))
                                    : std::tolower(static_cast<unsigned char>(method[i])));
  return out;
}

std::string BasicAuth(std::string_view user, std::string_view password) {
  std::string plain = std::string(user) + ":" + std::string(password);
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  out.resize(static_cast<size_t>(len));
  return "Basic " + out;
}

struct Client::Impl {
  ClientOptions opts;
  Share share;
  std::mutex mu;
  std::vector<std::unique_ptr<Slot>> idle;

  std::unique_ptr<Slot> Take() {
    {
      std::lock_guard lk(mu);
      if (!idle.empty()) {
        auto s = std::move(idle.back());
        idle.pop_back();
        return s;
      }
    }
    return std::make_unique<Slot>();
  }
  void Give(std::unique_ptr<Slot> s) {
    std::lock_guard lk(mu);
    if (idle.size() < 8) idle.push_back(std::move(s));
  }
};

Client::Client(ClientOptions opts) : impl_(std::make_shared<Impl>()) {
  GlobalInit();
  impl_->opts = std::move(opts);
}

Client::~Client() = default;

namespace {

void SetVersion(CURL* h, Version version, const std::string& url) {
  switch (version) {
    case Version::Auto: curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS); break;
    case Version::Http1: curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1); break;
    case Version::Http2PriorKnowledge:
      curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE);
      // libcurl 7.88 fails the second stream on a reused plain-TCP HTTP/2
      // connection ("Error in the HTTP2 framing layer"): one connection per
      // request there. HTTP/2 over TLS reuses its connections.
      if (url.rfind("http://", 0) == 0 || url.rfind("HTTP://", 0) == 0) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
      }
      break;
  }
}

// Trust store and client certificate. The blobs are copied by libcurl.
void SetTLS(CURL* h, const ClientOptions& o) {
  if (!o.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file.c_str());
  if (!o.ca_pem.empty()) {
    curl_blob ca = Blob(o.ca_pem);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  }
  if (o.ca_file.empty() && o.ca_pem.empty()) {
    // As OpenSSL's tools and Go programs do, SSL_CERT_FILE and SSL_CERT_DIR
    // replace the system trust store (libcurl itself ignores them).
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(h, CURLOPT_CAINFO, f);
    if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl_easy_setopt(h, CURLOPT_CAPATH, d);
  }
  if (!o.cert_file.empty()) curl_easy_setopt(h, CURLOPT_SSLCERT, o.cert_file.c_str());
  if (!o.key_file.empty()) curl_easy_setopt(h, CURLOPT_SSLKEY, o.key_file.c_str());
  if (!o.cert_pem.empty()) {
    curl_blob cert = Blob(o.cert_pem);
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (!o.key_pem.empty()) {
    curl_blob key = Blob(o.key_pem);
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
}

// Sets the method and the body; returns whether the request carries one.
bool SetMethodAndBody(CURL* h, Request& req, Transfer* t) {
  const bool has_body =
      static_cast<bool>(req.body_source) || !req.body.empty() ||
      (req.method != "GET" && req.method != "HEAD" && req.method != "DELETE" && req.method != "OPTIONS");
  if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (req.body_source) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
      curl_easy_setopt(h, CURLOPT_READDATA, t);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body_size));
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  return has_body;
}

// The request's headers, with libcurl's own Expect, Content-Type and Accept
// suppressed unless the caller set them.
curl_slist* HeaderList(const Request& req, bool has_body) {
  curl_slist* hdrs = nullptr;
  bool has_ct = false, has_accept = false;
  for (const auto& [name, value] : req.headers.Entries()) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    hdrs = curl_slist_append(hdrs, line.c_str());
    if (EqualFold(name, "Content-Type")) has_ct = true;
    if (EqualFold(name, "Accept")) has_accept = true;
  }
  hdrs = curl_slist_append(hdrs, "Expect:");  // no 100-continue round trip
  if (has_body && !has_ct) hdrs = curl_slist_append(hdrs, "Content-Type:");
  if (!has_accept) hdrs = curl_slist_append(hdrs, "Accept:");
  return hdrs;
}

struct Outcome {
  CURLcode result = CURLE_OK;
  bool cancelled = false;
};

// Runs the transfer on the slot's multi handle so that a cancelled context
// can wake it.
Outcome Perform(const Context& ctx, CURLM* multi, CURL* h) {
  auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  int cb = ctx.OnDone([waker] { waker->Wake(); });
  curl_multi_add_handle(multi, h);
  Outcome out;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      out.result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE) out.result = m->data.result;
      break;
    }
    if (ctx.Done()) {
      out.cancelled = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  ctx.RemoveCallback(cb);
  waker->Detach();
  curl_multi_remove_handle(multi, h);
  return out;
}

// The error of a failed transfer. When the answer's head was complete and
// only its body failed, the head travels with the error.
Error TransferError(std::string msg, Transfer& t, const ClientOptions& o, const std::string& op) {
  while (!msg.empty() && msg.back() == '\n') msg.pop_back();
  // A redirect being followed may have failed on its way to the next
  // answer, so only a final answer counts.
  const bool followed =
      o.follow_redirects && t.resp.status >= 300 && t.resp.status < 400 && !t.resp.headers.Get("Location").empty();
  Error e = Error(msg).Wrap(op);
  if (t.head_complete && !followed) {
    auto payload = std::make_shared<BodyReadError>();
    payload->head = std::move(t.resp);
    payload->cause = Error(msg);
    e.WithPayload(std::move(payload));
  }
  return e;
}

}  // namespace

Result<Response> Client::Do(const Context& ctx, Request req) {
  const std::string op = MethodOp(req.method) + " \"" + RedactURL(req.url) + "\"";
  auto fail = [&](Error cause) { return Fail(cause.Wrap(op)); };
  if (auto st = ctx.Err(); !st) return fail(st.error());

  auto slot = impl_->Take();
  Easy easy;
  CURL* h = easy.h;
  const ClientOptions& o = impl_->opts;

  Transfer t;
  t.req = &req;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // The path goes out as given: "/a/../b" is a different resource to S3,
  // and a signed request must carry the path it was signed with.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  if (o.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(o.max_redirects));
  }
  SetVersion(h, o.version, req.url);
  SetTLS(h, o);
  auto timeout = req.timeout.count() > 0 ? req.timeout : o.timeout;
  if (timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_slist* hdrs = HeaderList(req, SetMethodAndBody(h, req, &t));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);

  Outcome done = Perform(ctx, slot->multi, h);
  curl_slist_free_all(hdrs);
  char* final_url = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url) t.resp.url = final_url;

  if (done.cancelled) {
    // The connection may be half-used: drop the slot instead of reusing it.
    auto st = ctx.Err();
    return fail(st ? Error(ErrCanceled) : st.error());
  }
  impl_->Give(std::move(slot));
  if (t.callback_error) return fail(*t.callback_error);
  if (done.result != CURLE_OK)
    return Fail(
        TransferError(errbuf[0] ? std::string(errbuf.data()) : std::string(curl_easy_strerror(done.result)), t, o, op));
  if (auto st = t.FinishHead(); !st) return fail(st.error());
  return std::move(t.resp);
}

const BodyReadError* AsBodyReadError(const Error& e) { return e.As<BodyReadError>(); }

std::shared_ptr<Client> DefaultClient() {
  static auto c = std::make_shared<Client>();
  return c;
}

}  // namespace vx::http
