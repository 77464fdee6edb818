#include "lib/p2p/tls.h"

#include <openssl/err.h>

#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "lib/base/async.h"

namespace vx::p2p {
namespace {

// ALPN: the muxer first (negotiated inside the handshake when both offer
// it), then "libp2p", which every peer must accept.
constexpr unsigned char kAlpnOffer[] = "\x0c/yamux/1.0.0\x06libp2p";
constexpr size_t kWriteChunk = 256 * 1024;
// Ciphertext read from the raw stream at once (several records).
constexpr size_t kReadBuffer = 128 * 1024;

std::string SslError(const char* what) {
  unsigned long e = ERR_get_error();
  std::string out = std::string("tls: ") + what;
  if (e) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    out += ": ";
    out += buf;
  }
  ERR_clear_error();
  return out;
}

struct VerifyState {
  std::optional<PublicKey> key;
  std::string error;
};

int VerifyIndex() {
  static int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

int VerifyCertChain(X509_STORE_CTX* store, void*) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* state = ssl ? static_cast<VerifyState*>(SSL_get_ex_data(ssl, VerifyIndex())) : nullptr;
  if (!state) return 0;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(store);
  if (!chain || sk_X509_num(chain) != 1) {
    state->error = "tls: peer must send exactly one certificate";
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  auto key = VerifyTlsCertificate(X509_STORE_CTX_get0_cert(store));
  if (!key) {
    state->error = key.error().Text();
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  state->key = *key;
  return 1;
}

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*) {
  const unsigned char* found = nullptr;
  unsigned char found_len = 0;
  for (unsigned int i = 0; i < inlen;) {
    unsigned char len = in[i];
    if (i + 1 + len > inlen) break;
    std::string_view p(reinterpret_cast<const char*>(in + i + 1), len);
    if (p == kYamuxProtocol) {
      *out = in + i + 1;
      *outlen = len;
      return SSL_TLSEXT_ERR_OK;
    }
    if (p == "libp2p") {
      found = in + i + 1;
      found_len = len;
    }
    i += 1 + len;
  }
  if (!found) return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = found;
  *outlen = found_len;
  return SSL_TLSEXT_ERR_OK;
}

SSL_CTX* NewContext(const TlsCertificate& cert, bool server) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_use_certificate(ctx, cert.cert.get());
  SSL_CTX_use_PrivateKey(ctx, cert.key.get());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, VerifyCertChain, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  if (server) SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, nullptr);
  return ctx;
}

// Ciphertext between the TLS engine and the raw stream. The engine reads
// records straight out of `in` (filled by the raw stream's reads) and appends
// the records it writes to `out` (sent as it is): no memory-BIO copies.
struct CipherBuffers {
  std::unique_ptr<uint8_t[]> in = std::make_unique_for_overwrite<uint8_t[]>(kReadBuffer);
  size_t in_pos = 0, in_end = 0;
  std::vector<uint8_t> out;
};

int CipherRead(BIO* b, char* data, size_t len, size_t* got) {
  auto* c = static_cast<CipherBuffers*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  size_t n = std::min(len, c->in_end - c->in_pos);
  *got = n;
  if (n == 0) {
    BIO_set_retry_read(b);
    return 0;
  }
  std::memcpy(data, c->in.get() + c->in_pos, n);
  c->in_pos += n;
  if (c->in_pos == c->in_end) c->in_pos = c->in_end = 0;
  return 1;
}

int CipherWrite(BIO* b, const char* data, size_t len, size_t* written) {
  auto* c = static_cast<CipherBuffers*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  const auto* p = reinterpret_cast<const uint8_t*>(data);  // same element type: one memmove
  c->out.insert(c->out.end(), p, p + len);
  *written = len;
  return 1;
}

long CipherCtrl(BIO* b, int cmd, long, void*) {
  auto* c = static_cast<CipherBuffers*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_PENDING: return static_cast<long>(c->in_end - c->in_pos);
    case BIO_CTRL_WPENDING: return static_cast<long>(c->out.size());
    default: return 0;
  }
}

int CipherCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* CipherBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vx p2p ciphertext");
    BIO_meth_set_read_ex(m, CipherRead);
    BIO_meth_set_write_ex(m, CipherWrite);
    BIO_meth_set_ctrl(m, CipherCtrl);
    BIO_meth_set_create(m, CipherCreate);
    return m;
  }();
  return method;
}

class TlsConn : public Stream, public std::enable_shared_from_this<TlsConn> {
 public:
  TlsConn(std::shared_ptr<Stream> raw, SSL* ssl, const asio::any_io_executor& ex)
      : raw_(std::move(raw)), ssl_(ssl), ex_(ex), flushed_(ex) {
    BIO* bio = BIO_new(CipherBioMethod());
    BIO_set_data(bio, &bufs_);
    SSL_set_bio(ssl_, bio, bio);  // one reference for both directions
  }
  ~TlsConn() override {
    SSL_free(ssl_);
    raw_->Close();
  }

  SSL* ssl() { return ssl_; }

  asio::awaitable<Status> Handshake() {
    while (true) {
      int r = SSL_do_handshake(ssl_);
      auto st = co_await Flush();
      if (!st) co_return st;
      if (r == 1) co_return Ok();
      int err = SSL_get_error(ssl_, r);
      if (err != SSL_ERROR_WANT_READ) co_return Fail(SslError("handshake failed"));
      auto fill = co_await Fill();
      if (!fill) co_return Fail(fill.error().Wrap("tls: handshake"));
      if (!*fill) co_return Fail("tls: connection closed during the handshake");
    }
  }

  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override {
    if (buf.size() == 0) co_return size_t{0};
    while (true) {
      if (read_eof_) co_return size_t{0};
      int n = SSL_read(ssl_, buf.data(), static_cast<int>(std::min<size_t>(buf.size(), INT32_MAX)));
      if (n > 0) {
        // Take whatever else is already decrypted-ready, without waiting.
        size_t got = static_cast<size_t>(n);
        while (got < buf.size()) {
          int more = SSL_read(ssl_, static_cast<char*>(buf.data()) + got,
                              static_cast<int>(std::min<size_t>(buf.size() - got, INT32_MAX)));
          if (more <= 0) break;
          got += static_cast<size_t>(more);
        }
        ERR_clear_error();
        if (!bufs_.out.empty() && !flushing_) co_await Flush();
        co_return got;
      }
      int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_ZERO_RETURN) {
        read_eof_ = true;
        co_return size_t{0};
      }
      if (err != SSL_ERROR_WANT_READ) co_return Fail(SslError("read failed"));
      if (!bufs_.out.empty() && !flushing_) co_await Flush();
      auto fill = co_await Fill();
      if (!fill) co_return Fail(fill.error());
      if (!*fill) {
        // Without close_notify the end may have been cut off by someone else.
        co_return Fail(Error(ErrConnectionClosed).Wrap("tls: connection closed without close_notify"));
      }
    }
  }

  asio::awaitable<Status> Write(asio::const_buffer buf) override {
    const auto* p = static_cast<const uint8_t*>(buf.data());
    size_t left = buf.size();
    while (left > 0) {
      if (failed_) co_return Fail(ErrConnectionClosed);
      size_t n = std::min(left, kWriteChunk);
      int w = SSL_write(ssl_, p, static_cast<int>(n));
      if (w <= 0) co_return Fail(SslError("write failed"));
      p += w;
      left -= static_cast<size_t>(w);
      auto st = co_await Flush();
      if (!st) co_return st;
    }
    co_return Ok();
  }

  // Encrypts all of buf at once and sends what the raw stream takes without
  // waiting; the rest of the ciphertext goes out in the background, ahead of
  // anything written later. Takes nothing while earlier ciphertext waits.
  size_t TryWrite(asio::const_buffer buf) override {
    // Ciphertext still waiting for the raw stream: the caller waits too, so
    // what is buffered here stays bounded by one call.
    if (failed_ || shutdown_sent_ || flushing_ || !bufs_.out.empty()) return 0;
    const auto* p = static_cast<const uint8_t*>(buf.data());
    size_t left = buf.size();
    while (left > 0) {
      int w = SSL_write(ssl_, p, static_cast<int>(std::min(left, kWriteChunk)));
      if (w <= 0) {
        ERR_clear_error();
        break;  // Write reports the error
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    if (!bufs_.out.empty()) {
      size_t sent = raw_->TryWrite(asio::buffer(bufs_.out));
      bufs_.out.erase(bufs_.out.begin(), bufs_.out.begin() + static_cast<std::ptrdiff_t>(sent));
      if (!bufs_.out.empty()) {
        auto self = shared_from_this();
        asio::co_spawn(
            ex_, [self]() -> asio::awaitable<void> { co_await self->Flush(); }, asio::detached);
      }
    }
    return buf.size() - left;
  }

  asio::awaitable<Status> CloseWrite() override {
    if (!shutdown_sent_) {
      shutdown_sent_ = true;
      SSL_shutdown(ssl_);
      auto st = co_await Flush();
      if (!st) co_return st;
    }
    co_return co_await raw_->CloseWrite();
  }

  void Close() override { raw_->Close(); }
  void Reset() override { raw_->Reset(); }
  std::string Protocol() const override { return kTlsProtocol; }
  PeerId RemotePeer() const override { return remote_; }
  void SetRemote(PeerId p) { remote_ = std::move(p); }

 private:
  // Reads ciphertext from the raw stream into the TLS engine; false at EOF.
  asio::awaitable<Result<bool>> Fill() {
    auto& c = bufs_;
    if (c.in_pos > 0 && c.in_end == kReadBuffer) {  // a partial record at the end: move it to the front
      std::memmove(c.in.get(), c.in.get() + c.in_pos, c.in_end - c.in_pos);
      c.in_end -= c.in_pos;
      c.in_pos = 0;
    }
    if (c.in_end == kReadBuffer) co_return Fail("tls: record larger than the read buffer");
    auto n = co_await raw_->ReadSome(asio::buffer(c.in.get() + c.in_end, kReadBuffer - c.in_end));
    if (!n) co_return Fail(n.error());
    if (*n == 0) co_return false;
    c.in_end += *n;
    co_return true;
  }

  // Writes all pending ciphertext, in order, whoever produced it. One writer
  // at a time; others wait until everything they queued is out.
  asio::awaitable<Status> Flush() {
    while (flushing_) {
      co_await flushed_.Wait();
      if (bufs_.out.empty()) co_return failed_ ? Status(Fail(ErrConnectionClosed)) : Ok();
    }
    flushing_ = true;
    Status result = Ok();
    while (!bufs_.out.empty() && !failed_) {
      std::swap(bufs_.out, sending_);  // records written meanwhile go to the other buffer
      auto st = co_await raw_->Write(asio::buffer(sending_));
      sending_.clear();
      if (!st) {
        failed_ = true;
        result = st;
      }
    }
    flushing_ = false;
    if (sending_.capacity() > 4 * kWriteChunk) sending_ = {};
    if (bufs_.out.capacity() > 4 * kWriteChunk && bufs_.out.empty()) bufs_.out = {};
    flushed_.NotifyAll();
    co_return result;
  }

  CipherBuffers bufs_;  // before ssl_'s BIO is freed: declared first, destroyed last
  std::shared_ptr<Stream> raw_;
  SSL* ssl_;
  asio::any_io_executor ex_;
  Notifier flushed_;
  bool flushing_ = false;
  bool failed_ = false;
  bool read_eof_ = false;
  bool shutdown_sent_ = false;
  std::vector<uint8_t> sending_;
  PeerId remote_;
};

}  // namespace

Result<std::shared_ptr<TlsConfig>> TlsConfig::Create(const PrivateKey& host_key) {
  auto cert = MakeTlsCertificate(host_key);
  if (!cert) return Fail(cert.error());
  std::shared_ptr<TlsConfig> cfg(new TlsConfig());
  cfg->cert_ = *cert;
  cfg->client_ = NewContext(cfg->cert_, false);
  cfg->server_ = NewContext(cfg->cert_, true);
  if (!cfg->client_ || !cfg->server_) return Fail(SslError("creating contexts failed"));
  return cfg;
}

TlsConfig::~TlsConfig() {
  SSL_CTX_free(client_);
  SSL_CTX_free(server_);
}

asio::awaitable<Result<TlsResult>> TlsHandshake(std::shared_ptr<Stream> raw, const std::shared_ptr<TlsConfig>& cfg,
                                                bool is_client, std::optional<PeerId> expected) {
  auto ex = co_await asio::this_coro::executor;
  SSL* ssl = SSL_new(is_client ? cfg->client() : cfg->server());
  if (!ssl) co_return Fail(SslError("creating session failed"));
  VerifyState state;
  SSL_set_ex_data(ssl, VerifyIndex(), &state);
  if (is_client) {
    SSL_set_connect_state(ssl);
    SSL_set_alpn_protos(ssl, kAlpnOffer, sizeof kAlpnOffer - 1);
  } else {
    SSL_set_accept_state(ssl);
  }
  auto conn = std::make_shared<TlsConn>(std::move(raw), ssl, ex);
  auto st = co_await conn->Handshake();
  SSL_set_ex_data(ssl, VerifyIndex(), nullptr);
  if (!st) {
    if (!state.error.empty()) co_return Fail(state.error);
    co_return Fail(st.error());
  }
  if (!state.key) co_return Fail("tls: peer presented no certificate");
  TlsResult out;
  out.remote_key = *state.key;
  out.remote_peer = PeerId::FromPublicKey(*state.key);
  if (expected && !expected->empty() && *expected != out.remote_peer)
    co_return Fail("tls: peer ID mismatch: expected " + expected->ToString() + ", got " + out.remote_peer.ToString());
  const unsigned char* alpn = nullptr;
  unsigned int alpn_len = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
  std::string selected(reinterpret_cast<const char*>(alpn), alpn_len);
  if (selected == kYamuxProtocol) out.early_muxer = selected;
  conn->SetRemote(out.remote_peer);
  out.conn = conn;
  co_return out;
}

asio::awaitable<Result<std::shared_ptr<Stream>>> TlsClientOver(std::shared_ptr<Stream> raw, SSL* ssl) {
  auto ex = co_await asio::this_coro::executor;
  SSL_set_connect_state(ssl);
  auto conn = std::make_shared<TlsConn>(std::move(raw), ssl, ex);
  auto st = co_await conn->Handshake();
  if (!st) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) co_return Fail(std::string("tls: certificate: ") + X509_verify_cert_error_string(verify));
    co_return Fail(st.error());
  }
  co_return std::shared_ptr<Stream>(conn);
}

}  // namespace vx::p2p
