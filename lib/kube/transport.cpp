#include "lib/kube/transport.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "lib/io/deadline.h"
#include "lib/io/tcp_stream.h"
#include "lib/io/tls_stream.h"
#include "lib/kube/base64.h"
#include "lib/kube/env_proxy.h"
#include "lib/kube/exec_credential.h"
#include "lib/kube/token_file.h"

namespace vx::kube {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kDialTimeout = std::chrono::seconds(30);
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

std::string OpenSSLError(const std::string& what) {
  unsigned long e = ERR_get_error();
  char buf[256] = "unknown error";
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return what + ": " + buf;
}

// Failed reads and writes read the same on plain and TLS connections.
Error ApiServerFailure(bool reading, const error_code& ec) {
  return Error((reading ? "read from API server: " : "write to API server: ") + ec.message());
}

// A plain connection (an http:// server).
std::shared_ptr<Conn> PlainConn(tcp::socket s) {
  return std::make_shared<io::TcpStream>(std::move(s), ApiServerFailure);
}

// Closes the socket when the deadline passes.
std::function<void()> Closing(tcp::socket& s) {
  return [&s] {
    error_code ignored;
    s.close(ignored);
  };
}

asio::awaitable<Result<tcp::socket>> ConnectTCP(asio::any_io_executor ex, const std::string& host,
                                                const std::string& port) {
  tcp::resolver resolver(ex);
  error_code ec;
  auto endpoints = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Fail("dial tcp: lookup " + host + ": " + ec.message());
  tcp::socket sock(ex);
  {
    io::Deadline deadline(ex, kDialTimeout, Closing(sock));
    co_await asio::async_connect(sock, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.Expired()) co_return Fail("dial tcp " + host + ":" + port + ": i/o timeout");
  }
  if (ec) co_return Fail("dial tcp " + host + ":" + port + ": " + ec.message());
  sock.set_option(tcp::no_delay(true), ec);
  co_return std::move(sock);
}

// Opens a tunnel through an HTTP proxy with CONNECT.
asio::awaitable<Status> ProxyConnect(tcp::socket& sock, const vx::http::URL& target) {
  std::string req = "CONNECT " + target.HostPort() + " HTTP/1.1\r\nHost: " + target.HostPort() + "\r\n\r\n";
  error_code ec;
  co_await asio::async_write(sock, asio::buffer(req), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Fail("proxy CONNECT: " + ec.message());
  // Read byte by byte up to the blank line: nothing of the tunnel may be consumed.
  std::string head;
  char c;
  while (head.size() < 16384 && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
    co_await asio::async_read(sock, asio::buffer(&c, 1), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Fail("proxy CONNECT: " + ec.message());
    head.push_back(c);
  }
  auto sp = head.find(' ');
  if (sp == std::string::npos || head.compare(sp + 1, 3, "200") != 0)
    co_return Fail("proxy CONNECT refused: " + head.substr(0, head.find('\r')));
  co_return Ok();
}

// Idle pooled connections belong to an io_context; when it shuts down, this
// service closes them before the socket services go away (a Transport
// usually outlives the executor its pool was filled on).
class PoolDrain : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit PoolDrain(asio::execution_context& ctx) : service(ctx) {}
  void Add(const std::shared_ptr<Transport>& t) {
    std::lock_guard lock(mu_);
    for (const auto& w : transports_)
      if (w.lock() == t) return;
    transports_.push_back(t);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Transport>> all;
    {
      std::lock_guard lock(mu_);
      all.swap(transports_);
    }
    for (auto& w : all)
      if (auto t = w.lock()) t->DropIdle(&context());
  }
  std::mutex mu_;
  std::vector<std::weak_ptr<Transport>> transports_;
};
asio::execution_context::id PoolDrain::id;

const void* ContextOf(const asio::any_io_executor& ex) { return &asio::query(ex, asio::execution::context); }

// Opens a tunnel through a SOCKS5 proxy (RFC 1928, no authentication); the
// proxy resolves the target's name.
asio::awaitable<Status> Socks5Connect(tcp::socket& sock, const vx::http::URL& target) {
  error_code ec;
  uint8_t hello[3] = {5, 1, 0};
  co_await asio::async_write(sock, asio::buffer(hello), asio::redirect_error(asio::use_awaitable, ec));
  uint8_t choice[2];
  if (!ec) co_await asio::async_read(sock, asio::buffer(choice), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Fail("socks5 proxy: " + ec.message());
  if (choice[0] != 5 || choice[1] != 0) co_return Fail("socks5 proxy: no acceptable authentication method");

  std::vector<uint8_t> req = {5, 1, 0};
  unsigned char ip[16];
  if (inet_pton(AF_INET, target.host.c_str(), ip) == 1) {
    req.push_back(1);
    req.insert(req.end(), ip, ip + 4);
  } else if (inet_pton(AF_INET6, target.host.c_str(), ip) == 1) {
    req.push_back(4);
    req.insert(req.end(), ip, ip + 16);
  } else {
    if (target.host.size() > 255) co_return Fail("socks5 proxy: host name too long");
    req.push_back(3);
    req.push_back(static_cast<uint8_t>(target.host.size()));
    req.insert(req.end(), target.host.begin(), target.host.end());
  }
  int port = std::stoi(target.port);
  req.push_back(static_cast<uint8_t>(port >> 8));
  req.push_back(static_cast<uint8_t>(port & 0xff));
  co_await asio::async_write(sock, asio::buffer(req), asio::redirect_error(asio::use_awaitable, ec));
  uint8_t head[4];
  if (!ec) co_await asio::async_read(sock, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Fail("socks5 proxy: " + ec.message());
  if (head[0] != 5 || head[1] != 0)
    co_return Fail("socks5 proxy refused the connection (reply " + std::to_string(head[1]) + ")");
  size_t rest = head[3] == 1 ? 4 + 2 : head[3] == 4 ? 16 + 2 : 0;
  if (head[3] == 3) {
    uint8_t len;
    co_await asio::async_read(sock, asio::buffer(&len, 1), asio::redirect_error(asio::use_awaitable, ec));
    rest = size_t{len} + 2;
  }
  if (rest == 0 && !ec) co_return Fail("socks5 proxy: bad reply");
  std::vector<uint8_t> bound(rest);
  if (!ec) co_await asio::async_read(sock, asio::buffer(bound), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Fail("socks5 proxy: " + ec.message());
  co_return Ok();
}

}  // namespace

// ---- TLSConfig ----

TLSConfig::~TLSConfig() = default;

Result<std::shared_ptr<TLSConfig>> TLSConfig::Create(TLSSettings settings) {
  std::shared_ptr<TLSConfig> cfg(new TLSConfig(std::move(settings)));
  // Build once now so that bad certificates fail at start.
  auto ctx = cfg->Build(cfg->settings_.cert_pem, cfg->settings_.key_pem);
  if (!ctx) return Fail(ctx.error());
  cfg->ctx_ = *ctx;
  cfg->ctx_cert_ = cfg->settings_.cert_pem;
  return cfg;
}

Result<std::shared_ptr<void>> TLSConfig::Build(const std::string& cert_pem, const std::string& key_pem) const {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* raw = ctx->native_handle();
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  if (settings_.insecure) {
    ctx->set_verify_mode(ssl::verify_none);
  } else {
    ctx->set_verify_mode(ssl::verify_peer);
    if (settings_.ca_pem.empty()) {
      if (SSL_CTX_set_default_verify_paths(raw) != 1) return Fail(OpenSSLError("loading the system's trusted roots"));
    } else {
      BIO* bio = BIO_new_mem_buf(settings_.ca_pem.data(), static_cast<int>(settings_.ca_pem.size()));
      X509_STORE* store = SSL_CTX_get_cert_store(raw);
      int added = 0;
      while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, x);
        X509_free(x);
        ++added;
      }
      BIO_free(bio);
      ERR_clear_error();
      if (added == 0)
        return Fail("unable to load root certificates: no certificate found in the certificate authority data");
    }
  }
  if (!cert_pem.empty()) {
    error_code ec;
    ctx->use_certificate_chain(asio::buffer(cert_pem), ec);
    if (ec) return Fail("loading client certificate: " + ec.message());
    ctx->use_private_key(asio::buffer(key_pem), ssl::context::pem, ec);
    if (ec) return Fail("loading client key: " + ec.message());
    if (SSL_CTX_check_private_key(raw) != 1) return Fail(OpenSSLError("client certificate and key do not match"));
  }
  return std::shared_ptr<void>(ctx);
}

Result<std::shared_ptr<void>> TLSConfig::Context() {
  std::string cert = settings_.cert_pem, key = settings_.key_pem;
  if (settings_.cert_provider) {
    auto cred = settings_.cert_provider->Get();
    if (!cred) return Fail(cred.error());
    if (!cred->cert_pem.empty()) {
      cert = cred->cert_pem;
      key = cred->key_pem;
    }
  }
  std::lock_guard lock(mu_);
  if (ctx_ && ctx_cert_ == cert) return ctx_;
  auto ctx = Build(cert, key);
  if (!ctx) return Fail(ctx.error());
  ctx_ = *ctx;
  ctx_cert_ = cert;
  return ctx_;
}

// ---- Transport ----

Transport::~Transport() {
  std::lock_guard lock(mu_);
  for (auto& i : idle_) i.conn->Close();
}

Result<std::shared_ptr<Transport>> Transport::ForTLS(const std::string& server, std::shared_ptr<TLSConfig> tls,
                                                     const std::string& proxy_url, TransportOptions opts) {
  auto url = ParseServerURL(server);
  if (!url) return Fail(url.error());
  std::shared_ptr<Transport> t(new Transport());
  t->server_ = *url;
  t->tls_ = std::move(tls);
  t->opts_ = opts;
  t->proxy_url_ = proxy_url;
  if (!proxy_url.empty()) {
    bool socks = proxy_url.rfind("socks5://", 0) == 0;
    if (!socks && proxy_url.rfind("http://", 0) != 0)
      return Fail("proxy-url: only http:// and socks5:// proxies are supported, got " + proxy_url);
    auto p = ParseServerURL(socks ? "http://" + proxy_url.substr(9) : proxy_url);
    if (!p) return Fail(p.error().Wrap("proxy-url"));
    if (socks) {
      p->scheme = "socks5";
      std::string authority = proxy_url.substr(9, proxy_url.find('/', 9) - 9);
      auto bracket = authority.rfind(']');
      if (authority.find(':', bracket == std::string::npos ? 0 : bracket) == std::string::npos) p->port = "1080";
    }
    t->proxy_ = *p;
  }
  return t;
}

Result<std::shared_ptr<Transport>> Transport::ForConfig(const Config& cfg, TransportOptions opts) {
  TLSSettings tls = cfg.tls;
  std::shared_ptr<ExecProvider> exec;
  if (cfg.exec) {
    exec = std::make_shared<ExecProvider>(*cfg.exec, ExecClusterInfo{cfg.host, cfg.tls.server_name, cfg.tls.insecure,
                                                                     cfg.cluster_ca_data, cfg.proxy_url});
    tls.cert_provider = exec;
  }
  auto tlscfg = TLSConfig::Create(std::move(tls));
  if (!tlscfg) return Fail(tlscfg.error());
  std::string proxy = cfg.proxy_url;
  if (proxy.empty()) {
    auto server = ParseServerURL(cfg.host);
    if (!server) return Fail(server.error());
    proxy = ProxyFromEnvironment(*server);
  }
  auto t = ForTLS(cfg.host, *tlscfg, proxy, opts);
  if (!t) return Fail(t.error());
  auto& tr = **t;
  tr.credentials_ = true;
  tr.exec_ = exec;
  tr.bearer_token_ = cfg.bearer_token;
  if (!cfg.bearer_token_file.empty())
    tr.token_file_ = std::make_shared<TokenFile>(cfg.bearer_token_file, cfg.bearer_token);
  if (!cfg.username.empty() || !cfg.password.empty()) tr.basic_ = Base64Encode(cfg.username + ":" + cfg.password);
  return t;
}

Result<std::optional<std::string>> Transport::Authorization() {
  if (!credentials_) return std::optional<std::string>();
  if (token_file_) {
    auto t = token_file_->Token();
    if (!t) return Fail(t.error());
    if (!t->empty()) return std::optional<std::string>("Bearer " + *t);
  }
  if (!bearer_token_.empty()) return std::optional<std::string>("Bearer " + bearer_token_);
  if (exec_) {
    auto cred = exec_->Get();
    if (!cred) return Fail(cred.error());
    if (!cred->token.empty()) return std::optional<std::string>("Bearer " + cred->token);
  }
  if (!basic_.empty()) return std::optional<std::string>("Basic " + basic_);
  return std::optional<std::string>();
}

asio::awaitable<Result<std::optional<std::string>>> Transport::AuthorizationAsync() {
  if (!exec_ || !opts_.blocking) co_return Authorization();
  // Named first: g++ 12 mishandles such temporaries inside co_await expressions.
  std::function<Result<std::optional<std::string>>()> job = [this] { return Authorization(); };
  co_return co_await opts_.blocking->Run(std::move(job));
}

void Transport::Unauthorized() {
  if (exec_) exec_->Invalidate();
}

asio::awaitable<Result<std::shared_ptr<Conn>>> Transport::Dial(asio::any_io_executor ex) {
  const vx::http::URL& first = proxy_ ? *proxy_ : server_;
  auto sock = co_await ConnectTCP(ex, first.host, first.port);
  if (!sock) co_return Fail(sock.error());
  if (proxy_) {
    Status st;
    if (proxy_->scheme == "socks5") {
      st = co_await Socks5Connect(*sock, server_);
    } else {
      st = co_await ProxyConnect(*sock, server_);
    }
    if (!st) co_return Fail(st.error());
  }
  if (server_.scheme == "http") co_return PlainConn(std::move(*sock));

  auto tls = tls_;
  Result<std::shared_ptr<void>> ctx;
  if (tls->Settings().cert_provider && opts_.blocking) {
    // A plug-in may have to run for the certificate: off this executor.
    std::function<Result<std::shared_ptr<void>>()> job = [tls] { return tls->Context(); };
    ctx = co_await opts_.blocking->Run(std::move(job));
  } else {
    ctx = tls->Context();
  }
  if (!ctx) co_return Fail(ctx.error());
  auto conn = std::make_shared<io::TlsStream>(std::move(*sock), std::static_pointer_cast<ssl::context>(*ctx),
                                              ApiServerFailure, "an API server connection");
  SSL* ssl = conn->Stream().native_handle();
  const std::string& name = tls_->Settings().server_name.empty() ? server_.host : tls_->Settings().server_name;
  bool name_is_ip = tls_->Settings().server_name.empty() ? vx::http::IsIPLiteral(server_.host) : false;
  if (!name_is_ip) SSL_set_tlsext_host_name(ssl, name.c_str());
  if (!tls_->Settings().insecure) {
    if (name_is_ip) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
    } else {
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl, name.c_str());
    }
  }
  error_code ec;
  {
    io::Deadline deadline(ex, kHandshakeTimeout, Closing(conn->Stream().next_layer()));
    co_await conn->Stream().async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.Expired()) co_return Fail("net/http: TLS handshake timeout");
  }
  if (ec) {
    std::string msg = ec.message();
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
      msg = std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(verify);
    co_return Fail("tls handshake with " + server_.HostPort() + ": " + msg);
  }
  co_return std::shared_ptr<Conn>(conn);
}

asio::awaitable<Result<Transport::Lease>> Transport::Acquire(asio::any_io_executor ex) {
  {
    std::lock_guard lock(mu_);
    for (size_t i = idle_.size(); i-- > 0;) {
      if (idle_[i].ex != ex) continue;
      auto conn = idle_[i].conn;
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      if (conn->LooksAlive()) co_return Lease{conn, true};
      conn->Close();
    }
  }
  auto conn = co_await Dial(ex);
  if (!conn) co_return Fail(conn.error());
  co_return Lease{*conn, false};
}

void Transport::Release(asio::any_io_executor ex, std::shared_ptr<Conn> conn) {
  {
    std::lock_guard lock(mu_);
    if (idle_.size() >= opts_.max_idle) {
      conn->Close();
      return;
    }
    idle_.push_back({ex, std::move(conn)});
  }
  asio::use_service<PoolDrain>(asio::query(ex, asio::execution::context)).Add(shared_from_this());
}

void Transport::DropIdle(const void* context) {
  std::vector<Idle> dropped;
  {
    std::lock_guard lock(mu_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (ContextOf(it->ex) == context) {
        dropped.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& i : dropped) i.conn->Close();
}

}  // namespace vx::kube
