#include "lib/p2p/web_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "lib/p2p/tls.h"

namespace vx::p2p {
namespace {

// One context per process: the trust store is read once (as libcurl does
// per handle, but the worker dials again and again).
SSL_CTX* WebContext() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (!c) return c;
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(c);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    return c;
  }();
  return ctx;
}

bool IsAddress(const std::string& s) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(s.c_str());
  if (!ip) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<Stream>>> WebTlsClient(std::shared_ptr<Stream> raw,
                                                              const std::string& server_name, const std::string& alpn) {
  SSL_CTX* ctx = WebContext();
  if (!ctx) co_return Fail("tls: cannot create a client context");
  SSL* ssl = SSL_new(ctx);
  if (!ssl) co_return Fail("tls: cannot create a session");
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  bool ok = true;
  if (IsAddress(server_name)) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str()) == 1;
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = SSL_set1_host(ssl, server_name.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, server_name.c_str()) == 1;
  }
  if (ok && !alpn.empty()) {
    std::string wire(1, static_cast<char>(alpn.size()));
    wire += alpn;
    ok = SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                             static_cast<unsigned>(wire.size())) == 0;
  }
  if (!ok) {
    SSL_free(ssl);
    ERR_clear_error();
    co_return Fail("tls: cannot check the certificate against " + server_name);
  }
  auto conn = co_await TlsClientOver(std::move(raw), ssl);
  if (!conn) co_return Fail(conn.error().Wrap("tls to " + server_name));
  co_return conn;
}

}  // namespace vx::p2p
